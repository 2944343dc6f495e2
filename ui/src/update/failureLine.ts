// The seller's line for an update that did not complete. The host reports a
// failure as English text meant for the developer (it goes to the console);
// its wording tells the kinds apart.

const kinds: Array<[RegExp, string]> = [
  // No answer, or the connection broke off.
  [/^error sending request\b|^could not start an HTTP request/, "更新未完成: 网络中断"],
  [/^The download stalled\b/, "更新未完成: 下载停滞, 长时间没有收到数据"],
  // Before the signature: these name the signature too.
  [
    /^The installer is signed as release |^The installer's signature names no release version/,
    "更新未完成: 安装包的版本与发布信息不符",
  ],
  [
    /^The signature |^Invalid encoding in minisign data|^This signature algorithm |^Invalid (input length|symbol )/,
    "更新未完成: 安装包签名校验失败",
  ],
  [/^The installer could not be started\b/, "更新未完成: 安装程序无法启动"],
  // The installer's folder ("{product}-{version}-updater-" and six letters)
  // or a file in it could not be made or written.
  [/-updater-[A-Za-z0-9]{6}\b|^could not create a temporary folder/, "更新未完成: 无法写入临时文件夹, 请检查磁盘空间"],
];

export function updateFailureLine(failure: unknown): string {
  const text = String(failure);
  return kinds.find(([pattern]) => pattern.test(text))?.[1] ?? "更新未完成, 请稍后重试";
}

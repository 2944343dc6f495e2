import { useEffect, useRef, useState, type DragEvent, type KeyboardEvent } from "react";
import { looks } from "../../theme/looks.ts";
import { useDraftStore } from "../draftStore.ts";
import { cancelUpload, forgetUploadFailure, startUpload, uploadOf, useImageUpload } from "./ImageUploaderState.ts";
import { keepPhoto, useThumbnail } from "./previewThumbnail.ts";

export const MAX_IMAGE_BYTES = 10 * 1024 * 1024;

// A file the desktop host had to read for the page (a drop or paste from
// another program) and could not carries the reason instead of its bytes.
type HandedFile = File & { readFailure?: string };

// Reads the first byte only: a file that cannot be read (gone, no
// permission) is told apart at once, without reading all of it.
async function checkReadable(file: HandedFile): Promise<void> {
  if (file.readFailure !== undefined) throw new Error(file.readFailure || "读取文件失败");
  try {
    await file.slice(0, 1).arrayBuffer();
  } catch (e) {
    throw new Error((e instanceof Error && e.message) || "读取文件失败");
  }
}

// Where Ctrl+V pastes text, a pasted picture is not the photo.
function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement) return true;
  return (
    target instanceof HTMLInputElement &&
    !["button", "checkbox", "radio", "file", "submit", "reset", "image", "range", "color", "hidden"].includes(target.type)
  );
}

const firstImage = (files: FileList | undefined | null) =>
  Array.from(files ?? []).find((f) => f.type.startsWith("image/"));

export function ImageUploader() {
  const preview = useDraftStore((s) => s.productImagePreview);
  const name = useDraftStore((s) => s.productImageName);
  const key = useDraftStore((s) => s.productImageUrl);
  const productId = useDraftStore((s) => s.productId);
  // The copy made in this run, else the kept small copy: it stands for a
  // photo chosen in an earlier run, or let go since.
  const kept = useDraftStore((s) => s.products.find((p) => p.id === s.productId)?.thumbnail ?? "");
  const live = useThumbnail(preview);
  const thumbnail = live !== null && live !== preview ? live : kept || (preview === "" ? null : live);
  const uploading = useImageUpload((s) => uploadOf(s, productId).running !== null);
  const percent = useImageUpload((s) => uploadOf(s, productId).percent);
  const failure = useImageUpload((s) => uploadOf(s, productId).failure);
  const [readFailure, setReadFailure] = useState<string | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  useEffect(() => forgetUploadFailure(productId), [productId]);

  async function take(file: File) {
    if (file.size > MAX_IMAGE_BYTES) {
      window.alert("图片超过 10MB, 请压缩后再传");
      return;
    }
    try {
      await checkReadable(file);
    } catch (e) {
      setReadFailure(e instanceof Error && e.message ? e.message : "读取文件失败");
      return;
    }
    setReadFailure(null);
    await startUpload(file, keepPhoto(file));
  }

  const open = () => {
    if (!uploading) picker.current?.click();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "Enter" && e.key !== " ") return;
    e.preventDefault(); // Space would scroll the panel
    open();
  };
  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    const file = firstImage(event.dataTransfer.files);
    if (file && !uploading) void take(file);
  };
  // A picture pasted anywhere on the panel but in a text field is taken like
  // a picked one.
  const takeLatest = useRef(take);
  takeLatest.current = take;
  useEffect(() => {
    const onPaste = (event: ClipboardEvent) => {
      if (isTextField(event.target)) return;
      const file = firstImage(event.clipboardData?.files);
      if (!file) return;
      event.preventDefault();
      const { productId: shown } = useDraftStore.getState();
      if (uploadOf(useImageUpload.getState(), shown).running === null) void takeLatest.current(file);
    };
    document.addEventListener("paste", onPaste);
    return () => document.removeEventListener("paste", onPaste);
  }, []);
  const failed = !!preview && !key && !uploading;
  const shownFailure = readFailure ?? failure;

  return (
    <div>
      <input
        ref={picker}
        type="file"
        aria-label="选择商品图片"
        data-testid="image-picker"
        accept="image/png, image/jpeg, image/webp"
        className="sr-only"
        tabIndex={-1}
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = ""; // the same file again starts a new upload
          if (file) void take(file);
        }}
      />
      {!preview && !key ? (
        <div
          role="button"
          tabIndex={0}
          data-testid="drop-zone"
          title="点击选择图片, 也可拖入或按 Ctrl+V 粘贴"
          onClick={open}
          onKeyDown={onKey}
          onDragOver={(e) => e.preventDefault()}
          onDrop={onDrop}
          className="cursor-pointer rounded-xl border-2 border-dashed border-border bg-surface p-6 text-center transition-colors duration-150 hover:border-coral hover:bg-surface-alt/30"
        >
          <div className="text-3xl">📸</div>
          <div className="mt-1 text-sm font-medium">点击或拖入图片</div>
          <div className="mt-0.5 text-xs text-text-faint">PNG / JPG / WebP · 建议白底</div>
        </div>
      ) : (
        <div
          // While it uploads the card is no button: its one control is the cancel.
          {...(uploading ? {} : { role: "button", tabIndex: 0, onClick: open, onKeyDown: onKey })}
          data-testid="image-card"
          onDragOver={(e) => e.preventDefault()}
          onDrop={(e) => e.preventDefault()}
          className={`flex items-center gap-3 rounded-xl border-[1.5px] bg-surface p-3.5 transition-colors duration-150 ${
            uploading ? "" : "cursor-pointer hover:bg-surface-alt/30"
          } ${failed ? "border-red-300" : "border-coral"}`}
        >
          {thumbnail === null ? (
            <div role="img" aria-label="预览" className="h-14 w-14 shrink-0 rounded-lg bg-surface-alt" />
          ) : (
            <img src={thumbnail} alt="预览" className="h-14 w-14 shrink-0 rounded-lg object-cover" />
          )}
          <div className="min-w-0 flex-1">
            <div className="truncate text-sm font-medium">{name}</div>
            <div
              data-testid="upload-state"
              className={`text-xs ${uploading ? "text-coral" : failed ? "text-red-600" : "text-text-faint"}`}
            >
              {uploading
                ? `⏳ 上传中…${percent === null ? "" : ` ${percent}%`}`
                : failed
                  ? "上传失败, 点击重传"
                  : "✅ 已上传 · 点击更换"}
            </div>
            {uploading && (
              <div
                role="progressbar"
                aria-label="上传进度"
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={percent ?? undefined}
                className="mt-1.5 h-1.5 overflow-hidden rounded-full bg-warm"
              >
                <div
                  className="h-full rounded-full bg-coral transition-[width] duration-300 ease-[cubic-bezier(0.4,0,0.2,1)]"
                  style={{ width: `${percent ?? 0}%` }}
                />
              </div>
            )}
          </div>
          {uploading ? (
            <button
              type="button"
              onClick={() => cancelUpload(productId)}
              className="shrink-0 rounded-md px-1.5 py-0.5 text-xs font-medium text-coral transition-colors duration-150 hover:text-coral-dark"
            >
              取消
            </button>
          ) : (
            <span className={`text-xs font-medium ${failed ? "text-red-600" : "text-coral"}`}>{failed ? "重传" : "更换"}</span>
          )}
        </div>
      )}
      {shownFailure && !uploading && <p className={`${looks.errorLine} mt-1.5`}>{shownFailure}</p>}
    </div>
  );
}

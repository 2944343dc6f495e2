import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../api/serviceClient.ts", () => import("../../api/fakeService.ts"));
// No frames are painted here: what waits for one goes on at once.
vi.mock("../../theme/afterPaint.ts", () => ({ afterPaint: () => Promise.resolve() }));
const { pendingCalls: uploads } = await import("../../api/fakeService.ts");
const { ImageUploader, MAX_IMAGE_BYTES } = await import("./ImageUploader.tsx");
const { patchProduct, useDraftStore } = await import("../draftStore.ts");
const { COPY_WAIT_MS, useImageUpload } = await import("./ImageUploaderState.ts");
const { FakeScaleWorker } = await import("../../theme/fakeScaleWorker.ts");

function file(name: string, type: string, size?: number) {
  const f = new File(["\x89PNG"], name, { type });
  if (size !== undefined) Object.defineProperty(f, "size", { value: size });
  return f;
}
const pick = (f: File) => fireEvent.change(screen.getByTestId("image-picker"), { target: { files: [f] } });

let alert: ReturnType<typeof vi.fn>;
beforeEach(() => {
  alert = vi.fn();
  vi.stubGlobal("alert", alert);
  useDraftStore.getState().reset(); // also ends an upload a former case left running
  useImageUpload.setState({ uploads: {} });
});
afterEach(() => {
  cleanup();
  uploads.length = 0;
  vi.unstubAllGlobals();
});

describe("ImageUploader", () => {
  it("refuses a file over 10 MiB with the message box and changes nothing; 10 MiB itself goes", async () => {
    render(<ImageUploader />);
    pick(file("big.png", "image/png", MAX_IMAGE_BYTES + 1));
    expect(alert).toHaveBeenCalledWith("图片超过 10MB, 请压缩后再传");
    expect(screen.getByTestId("drop-zone")).toBeTruthy();
    expect(uploads).toEqual([]);

    pick(file("edge.png", "image/png", MAX_IMAGE_BYTES));
    expect(await screen.findByText(/^⏳ 上传中…/)).toBeTruthy();
    expect(uploads).toHaveLength(1);
    expect(alert).toHaveBeenCalledTimes(1);
  });

  it("uploads, shows the preview while it runs, keeps the key; a click meanwhile does nothing", async () => {
    render(<ImageUploader />);
    pick(file("lipstick.png", "image/png"));
    expect(await screen.findByText(/^⏳ 上传中…/)).toBeTruthy();
    expect(screen.getByText("lipstick.png")).toBeTruthy();
    expect((screen.getByAltText("预览") as HTMLImageElement).src).toMatch(/^blob:/); // the file itself, never read into the page
    expect(((uploads[0]!.body as FormData).get("file") as File).name).toBe("lipstick.png");
    expect(useDraftStore.getState().productImageUrl).toBe("");

    const click = vi.spyOn(HTMLInputElement.prototype, "click");
    fireEvent.click(screen.getByTestId("image-card"));
    expect(click).not.toHaveBeenCalled();

    uploads[0]!.resolve({ key: "uploads/abc.png" });
    expect(await screen.findByText("✅ 已上传 · 点击更换")).toBeTruthy();
    expect(useDraftStore.getState().productImageUrl).toBe("uploads/abc.png");
    fireEvent.click(screen.getByTestId("image-card"));
    expect(click).toHaveBeenCalledTimes(1);
    click.mockRestore();
  });

  it("a failed upload shows the failed card and the error line; choosing it again retries", async () => {
    render(<ImageUploader />);
    const f = file("a.png", "image/png");
    pick(f);
    await screen.findByText(/^⏳ 上传中…/);
    uploads[0]!.reject({ isAxiosError: true, response: { status: 413, data: { message: "图片太大" } } });
    expect(await screen.findByText("上传失败, 点击重传")).toBeTruthy();
    expect(screen.getByText("重传")).toBeTruthy();
    expect(screen.getByText("图片太大")).toBeTruthy();

    pick(f);
    await screen.findByText(/^⏳ 上传中…/);
    expect(screen.queryByText("图片太大")).toBeNull(); // no failure line while an upload runs
    expect(uploads).toHaveLength(2);
  });

  it("takes the first image of a drop on the zone and ignores drops of anything else", async () => {
    render(<ImageUploader />);
    const zone = screen.getByTestId("drop-zone");
    fireEvent.drop(zone, { dataTransfer: { files: [file("notes.txt", "text/plain")] } });
    expect(uploads).toEqual([]);
    fireEvent.drop(zone, {
      dataTransfer: { files: [file("notes.txt", "text/plain"), file("shoe.webp", "image/webp")] },
    });
    await screen.findByText(/^⏳ 上传中…/);
    expect(((uploads[0]!.body as FormData).get("file") as File).name).toBe("shoe.webp");

    // The card takes no drops.
    fireEvent.drop(screen.getByTestId("image-card"), { dataTransfer: { files: [file("x.png", "image/png")] } });
    expect(uploads).toHaveLength(1);
  });

  it("takes a picture pasted outside a text field; a paste into a text field is left to the field", async () => {
    render(
      <>
        <textarea data-testid="field" />
        <ImageUploader />
      </>,
    );
    expect(screen.getByTestId("drop-zone").title).toMatch(/Ctrl\+V 粘贴/);
    // fireEvent tells whether the page let the paste go on.
    const paste = (target: Element, files: File[]) => fireEvent.paste(target, { clipboardData: { files } });
    expect(paste(screen.getByTestId("field"), [file("shoe.png", "image/png")])).toBe(true);
    paste(document.body, [file("notes.txt", "text/plain")]);
    expect(uploads).toEqual([]);

    expect(paste(document.body, [file("notes.txt", "text/plain"), file("image.png", "image/png")])).toBe(false);
    await screen.findByText(/^⏳ 上传中…/);
    expect(((uploads[0]!.body as FormData).get("file") as File).name).toBe("image.png");
    paste(document.body, [file("other.png", "image/png")]); // one upload at a time
    expect(uploads).toHaveLength(1);
  });

  it("a file the host could not read shows the read failure and changes nothing", async () => {
    render(<ImageUploader />);
    const cases = [
      ["Permission denied", "Permission denied"],
      ["", "读取文件失败"],
    ];
    for (const [reason, shown] of cases) {
      const gone = Object.defineProperty(file("gone.png", "image/png"), "readFailure", { value: reason });
      fireEvent.drop(screen.getByTestId("drop-zone"), { dataTransfer: { files: [gone] } });
      expect(await screen.findByText(shown!)).toBeTruthy();
    }
    expect(uploads).toEqual([]);
    expect(useDraftStore.getState().productImagePreview).toBe("");
  });

  it("shows the upload's progress; a cancel stops it and the draft shows what it showed before", async () => {
    useDraftStore.getState().setProductImage("uploads/old.png", "data:image/png;base64,b2xk", "old.png");
    render(<ImageUploader />);
    pick(file("new.png", "image/png"));
    await screen.findByText("⏳ 上传中… 0%");
    const bar = () => screen.getByRole("progressbar", { name: "上传进度" });
    act(() => uploads[0]!.progress(512, 2048));
    expect([screen.getByTestId("upload-state").textContent, bar().getAttribute("aria-valuenow")]).toEqual(["⏳ 上传中… 25%", "25"]);
    act(() => uploads[0]!.progress(700, undefined)); // size unknown: no number
    expect(screen.getByTestId("upload-state").textContent).toBe("⏳ 上传中…");

    fireEvent.click(screen.getByText("取消"));
    await act(async () => {});
    expect(uploads[0]!.aborted).toBe(true);
    const { productImageUrl, productImagePreview, productImageName } = useDraftStore.getState();
    expect([productImageUrl, productImagePreview, productImageName]).toEqual(["uploads/old.png", "data:image/png;base64,b2xk", "old.png"]);
    expect(screen.getByTestId("upload-state").textContent).toBe("✅ 已上传 · 点击更换");
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(document.querySelector(".text-red-600")).toBeNull(); // a cancel is no failure
  });

  it("shows a running upload again after the view was left, and it ends in the draft", async () => {
    const first = render(<ImageUploader />);
    pick(file("lipstick.png", "image/png"));
    await screen.findByText("⏳ 上传中… 0%");
    act(() => uploads[0]!.progress(1, 2));
    first.unmount();

    render(<ImageUploader />);
    expect(screen.getByTestId("upload-state").textContent).toBe("⏳ 上传中… 50%");
    uploads[0]!.resolve({ key: "uploads/lipstick.png" });
    expect(await screen.findByText("✅ 已上传 · 点击更换")).toBeTruthy();
    expect(useDraftStore.getState().productImageUrl).toBe("uploads/lipstick.png");
  });

  it("an upload whose draft moved on while the view was left is stopped and never lands", async () => {
    const first = render(<ImageUploader />);
    pick(file("lipstick.png", "image/png"));
    await screen.findByText("⏳ 上传中… 0%");
    first.unmount();
    act(() => useDraftStore.getState().reset()); // another account's empty draft
    expect(uploads[0]!.aborted).toBe(true);
    uploads[0]!.resolve({ key: "uploads/lipstick.png" }); // too late: nothing changes
    await act(async () => {});

    render(<ImageUploader />);
    expect(screen.getByTestId("drop-zone")).toBeTruthy();
    expect(useDraftStore.getState().productImageUrl).toBe("");
  });

  it("decodes the photo's small copy only once the file is sent, the upload ended, or a slow line kept it waiting", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    vi.stubGlobal("Worker", FakeScaleWorker);
    vi.stubGlobal("OffscreenCanvas", class {});
    const asked = (f: File) => FakeScaleWorker.made.flatMap((w) => w.asks).filter((a) => a.source === f).length;
    const cases: [string, (upload: (typeof uploads)[number]) => void][] = [
      ["the whole file sent", (u) => u.progress(2048, 2048)],
      ["the upload failed first", (u) => u.reject({ isAxiosError: true, response: { status: 500, data: {} } })],
      ["a slow line", () => vi.advanceTimersByTime(COPY_WAIT_MS)],
    ];
    try {
      for (const [what, handOver] of cases) {
        useDraftStore.getState().reset();
        uploads.length = 0;
        render(<ImageUploader />);
        const f = file(`${what}.png`, "image/png");
        pick(f);
        await screen.findByText(/^⏳ 上传中…/);
        act(() => uploads[0]!.progress(1024, 2048));
        expect([what, asked(f)]).toEqual([what, 0]);
        await act(async () => handOver(uploads[0]!));
        expect([what, asked(f)]).toEqual([what, 1]);
        uploads[0]!.resolve({ key: "uploads/x.png" });
        await act(async () => {});
        expect([what, asked(f)]).toEqual([what, 1]); // asked once
        cleanup();
      }
    } finally {
      vi.useRealTimers();
    }
  });

  it.each<[what: string, preview: string, kept: string, shown: string | null]>([
    ["a photo of an earlier run: its kept small copy", "data:image/jpeg;base64,a2VwdA==", "data:image/jpeg;base64,a2VwdA==", "data:image/jpeg;base64,a2VwdA=="],
    ["a photo let go since (another product's came after): its kept small copy", "blob:tavrilon://localhost/gone", "data:image/jpeg;base64,a2VwdA==", "data:image/jpeg;base64,a2VwdA=="],
    ["an uploaded photo without a kept copy: a stand-in", "", "", null],
  ])("the card of %s", (_what, preview, kept, shown) => {
    act(() => {
      useDraftStore.getState().setProductImage("uploads/a.png", preview, "a.png");
      patchProduct(useDraftStore.getState().productId, { thumbnail: kept });
    });
    render(<ImageUploader />);
    expect(screen.getByTestId("upload-state").textContent).toBe("✅ 已上传 · 点击更换");
    const image = screen.getByRole("img", { name: "预览" });
    expect(image instanceof HTMLImageElement ? image.src : null).toBe(shown);
  });

  it("opens the picker from the keyboard: Tab to the zone or the card, then Enter or Space", async () => {
    const user = userEvent.setup();
    const click = vi.spyOn(HTMLInputElement.prototype, "click").mockImplementation(() => {});
    render(<ImageUploader />);
    await user.tab();
    expect(document.activeElement).toBe(screen.getByTestId("drop-zone"));
    await user.keyboard("{Enter}");
    await user.keyboard(" ");
    expect(click).toHaveBeenCalledTimes(2);

    act(() => useDraftStore.getState().setProductImage("uploads/a.png", "data:image/png;base64,YQ==", "a.png"));
    screen.getByTestId("image-card").focus();
    await user.keyboard(" ");
    expect(click).toHaveBeenCalledTimes(3);
    click.mockRestore();
  });
});

import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../api/serviceClient.ts", () => import("../../api/fakeService.ts"));
const { pendingCalls: uploads } = await import("../../api/fakeService.ts");
const { ImageUploader, MAX_IMAGE_BYTES } = await import("./ImageUploader.tsx");
const { useDraftStore } = await import("../draftStore.ts");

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
  useDraftStore.getState().reset();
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
    expect(await screen.findByText("⏳ 上传中…")).toBeTruthy();
    expect(uploads).toHaveLength(1);
    expect(alert).toHaveBeenCalledTimes(1);
  });

  it("uploads, shows the preview while it runs, keeps the key; a click meanwhile does nothing", async () => {
    render(<ImageUploader />);
    pick(file("lipstick.png", "image/png"));
    expect(await screen.findByText("⏳ 上传中…")).toBeTruthy();
    expect(screen.getByText("lipstick.png")).toBeTruthy();
    expect((screen.getByAltText("预览") as HTMLImageElement).src).toMatch(/^data:image\/png;base64,/);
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
    await screen.findByText("⏳ 上传中…");
    uploads[0]!.reject({ isAxiosError: true, response: { status: 413, data: { message: "图片太大" } } });
    expect(await screen.findByText("上传失败, 点击重传")).toBeTruthy();
    expect(screen.getByText("重传")).toBeTruthy();
    expect(screen.getByText("图片太大")).toBeTruthy();

    pick(f);
    await screen.findByText("⏳ 上传中…");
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
    await screen.findByText("⏳ 上传中…");
    expect(((uploads[0]!.body as FormData).get("file") as File).name).toBe("shoe.webp");

    // The card takes no drops.
    fireEvent.drop(screen.getByTestId("image-card"), { dataTransfer: { files: [file("x.png", "image/png")] } });
    expect(uploads).toHaveLength(1);
  });
});

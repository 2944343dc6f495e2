import { useRef, useState, type DragEvent } from "react";
import { errorText } from "../../api/errorText.ts";
import { looks } from "../../theme/looks.ts";
import { uploadImage } from "../api/uploadImage.ts";
import { useDraftStore } from "../draftStore.ts";

export const MAX_IMAGE_BYTES = 10 * 1024 * 1024;

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(new Error(reader.error?.message || "读取文件失败"));
    reader.readAsDataURL(file);
  });
}

export function ImageUploader() {
  const preview = useDraftStore((s) => s.productImagePreview);
  const name = useDraftStore((s) => s.productImageName);
  const key = useDraftStore((s) => s.productImageUrl);
  const [uploading, setUploading] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const picker = useRef<HTMLInputElement>(null);

  async function take(file: File) {
    if (file.size > MAX_IMAGE_BYTES) {
      window.alert("图片超过 10MB, 请压缩后再传");
      return;
    }
    let dataUrl: string;
    try {
      dataUrl = await readAsDataUrl(file);
    } catch (e) {
      setFailure(e instanceof Error && e.message ? e.message : "读取文件失败");
      return;
    }
    const draft = useDraftStore.getState();
    draft.setProductImage("", dataUrl, file.name);
    setUploading(true);
    setFailure(null);
    try {
      const answer = await uploadImage(file);
      // Stored even when the view has been left meanwhile.
      useDraftStore.getState().setProductImage(answer.key, dataUrl, file.name);
    } catch (f) {
      setFailure(errorText(f));
    } finally {
      setUploading(false);
    }
  }

  const open = () => {
    if (!uploading) picker.current?.click();
  };
  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    const file = Array.from(event.dataTransfer.files).find((f) => f.type.startsWith("image/"));
    if (file && !uploading) void take(file);
  };
  const failed = !!preview && !key && !uploading;

  return (
    <div>
      <input
        ref={picker}
        type="file"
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
      {!preview ? (
        <div
          role="button"
          tabIndex={0}
          data-testid="drop-zone"
          onClick={open}
          onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && open()}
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
          role="button"
          tabIndex={0}
          data-testid="image-card"
          onClick={open}
          onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && open()}
          onDragOver={(e) => e.preventDefault()}
          onDrop={(e) => e.preventDefault()}
          className={`flex cursor-pointer items-center gap-3 rounded-xl border-[1.5px] bg-surface p-3.5 transition-colors duration-150 hover:bg-surface-alt/30 ${
            failed ? "border-red-300" : "border-coral"
          }`}
        >
          <img src={preview} alt="预览" className="h-14 w-14 shrink-0 rounded-lg object-cover" />
          <div className="min-w-0 flex-1">
            <div className="truncate text-sm font-medium">{name}</div>
            <div
              data-testid="upload-state"
              className={`text-xs ${uploading ? "text-coral" : failed ? "text-red-600" : "text-text-faint"}`}
            >
              {uploading ? "⏳ 上传中…" : failed ? "上传失败, 点击重传" : "✅ 已上传 · 点击更换"}
            </div>
          </div>
          <span className={`text-xs font-medium ${failed ? "text-red-600" : "text-coral"}`}>
            {failed ? "重传" : "更换"}
          </span>
        </div>
      )}
      {failure && !uploading && <p className={`${looks.errorLine} mt-1.5`}>{failure}</p>}
    </div>
  );
}

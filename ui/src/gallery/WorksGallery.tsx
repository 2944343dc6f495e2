export function WorksGallery() {
  return (
    <div className="flex h-full items-center justify-center text-sm text-text-faint">
      作品库即将上线
    </div>
  );
}

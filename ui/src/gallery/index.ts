export { WorksGallery } from "./WorksGallery.tsx";
export { forgetGalleryThumbnails } from "./galleryThumbnails.ts";

export { WorksGallery } from "./WorksGallery.tsx";

// Saving finished works where the seller keeps them, through the system's own dialogs.
export { SaveButton } from "./components/SaveButton.tsx";
export { SaveAllButton } from "./components/SaveAllButton.tsx";
export type { SaveItem } from "./useSaveAll.ts";
export type { SaveKind } from "./api/hostSave.ts";

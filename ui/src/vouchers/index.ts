export { VoucherDialog } from "./VoucherDialog.tsx";

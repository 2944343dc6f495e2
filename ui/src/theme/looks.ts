// The shared looks, by name. Views combine these with their own sizes.
export const looks = {
  primaryButton:
    "bg-coral text-white font-semibold text-sm rounded-xl transition-colors duration-150 ease-[cubic-bezier(0.4,0,0.2,1)] enabled:hover:bg-coral-dark disabled:opacity-40 disabled:cursor-not-allowed",
  secondaryButton:
    "border border-border rounded-xl font-medium text-sm transition-colors duration-150 ease-[cubic-bezier(0.4,0,0.2,1)] enabled:hover:bg-warm disabled:opacity-40 disabled:cursor-not-allowed",
  textField:
    "bg-surface border border-border rounded-xl outline-none placeholder:text-text-faint transition-colors duration-150 ease-[cubic-bezier(0.4,0,0.2,1)] focus:border-coral focus:ring-1 focus:ring-coral/30",
  errorBox: "rounded-lg bg-red-50 border border-red-200 px-3 py-2 text-xs text-red-700",
  errorLine: "text-[11px] text-red-600",
  successLine: "text-[11px] text-green-700",
  modalOverlay: "fixed inset-0 z-50 flex items-center justify-center bg-black/40",
} as const;

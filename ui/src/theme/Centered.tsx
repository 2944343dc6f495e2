import type { ReactNode } from "react";

/** A centred column at most 384 px wide: the small status views. */
export function Centered({ children }: { children: ReactNode }) {
  return (
    <div className="flex h-full items-center justify-center overflow-y-auto">
      <div className="w-full max-w-[384px] p-7 text-center">{children}</div>
    </div>
  );
}

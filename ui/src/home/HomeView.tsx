import { useEffect } from "react";
import { refreshProfile } from "../session/session.ts";

export function HomeView() {
  // Each showing brings the balance up to date.
  useEffect(() => refreshProfile(), []);
  return (
    <div className="flex h-full items-center justify-center text-sm text-text-faint">
      创作区即将上线
    </div>
  );
}

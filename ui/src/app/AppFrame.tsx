import { useState, type ReactNode } from "react";
import { useAuthStore } from "../session/index.ts";
import { VoucherDialog } from "../vouchers/index.ts";

export type ViewName = "home" | "gallery";

interface ViewSwitchProps {
  view: ViewName;
  onChange: (view: ViewName) => void;
}

function ViewSwitch({ view, onChange }: ViewSwitchProps) {
  const button = (name: ViewName, label: string) => (
    <button
      type="button"
      aria-pressed={view === name}
      onClick={() => onChange(name)}
      className={`rounded-md px-3 py-1 text-xs font-medium transition-colors duration-150 ${
        view === name ? "bg-surface text-text shadow-sm" : "text-text-muted hover:text-text"
      }`}
    >
      {label}
    </button>
  );
  return (
    <nav className="ml-3 flex gap-0.5 rounded-lg bg-surface-alt p-0.5">
      {button("home", "✨ 新建")}
      {button("gallery", "🎬 我的作品")}
    </nav>
  );
}

export function formatPoints(points: unknown): string {
  return typeof points === "number" && Number.isFinite(points) ? points.toFixed(1) : "—";
}

export function avatarLetter(nickname: unknown): string {
  const first = typeof nickname === "string" ? Array.from(nickname)[0] : undefined;
  return first ? first.toUpperCase() : "U";
}

interface AppFrameProps {
  children: ReactNode;
  /** Given only when signed in. */
  viewSwitch?: ViewSwitchProps;
  /** A line under the header, when there is something to say. */
  banner?: ReactNode;
}

export function AppFrame({ children, viewSwitch, banner }: AppFrameProps) {
  const user = useAuthStore((s) => s.user);
  const isLoggedIn = useAuthStore((s) => s.isLoggedIn);
  const logout = useAuthStore((s) => s.logout);
  // The dialog belongs to the session it was opened in: a sign-out closes it.
  const generation = useAuthStore((s) => s.generation);
  const [voucherSession, setVoucherSession] = useState<number | null>(null);
  const voucherOpen = isLoggedIn && voucherSession === generation;

  return (
    <div className="flex h-full flex-col overflow-hidden bg-warm font-sans text-text">
      <header className="flex h-14 shrink-0 items-center gap-4 border-b border-border bg-warm px-6">
        <div className="flex items-center gap-2.5">
          <div className="flex h-7 w-7 items-center justify-center rounded-lg bg-coral text-sm font-semibold text-white">
            T
          </div>
          <span className="text-[15px] font-medium tracking-tight">Tavrilon · 云帆鹿</span>
        </div>
        {isLoggedIn && viewSwitch && <ViewSwitch {...viewSwitch} />}
        <div className="flex-1" />
        {isLoggedIn && user && (
          <>
            <div className="flex items-center gap-1.5 rounded-lg bg-surface-alt px-3 py-1.5 text-xs text-text-muted">
              <span className="text-coral">●</span>
              <span data-testid="balance">{`剩余 ${formatPoints(user.aiPoints)} AI 点`}</span>
            </div>
            <button
              type="button"
              onClick={() => setVoucherSession(generation)}
              className="rounded-lg bg-coral px-3.5 py-1.5 text-xs font-medium text-white transition-colors duration-150 hover:bg-coral-dark"
            >
              兑换码
            </button>
            <div
              data-testid="avatar"
              className="flex h-8 w-8 items-center justify-center rounded-full bg-surface-alt text-xs font-medium text-text-muted"
            >
              {avatarLetter(user.nickname)}
            </div>
            {/* Only the monospaced font has ⎋: named, it is found at once
                instead of by a search through every font. */}
            <button
              type="button"
              title="退出登录"
              onClick={() => logout()}
              className="font-mono text-xs text-text-faint transition-colors duration-150 hover:text-text"
            >
              ⎋
            </button>
          </>
        )}
      </header>
      {banner}
      <main className="relative min-h-0 flex-1 overflow-hidden">{children}</main>
      {voucherOpen && <VoucherDialog onClose={() => setVoucherSession(null)} />}
    </div>
  );
}

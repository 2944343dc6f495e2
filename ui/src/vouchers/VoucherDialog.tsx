import { useId, useRef, useState, type FormEvent } from "react";
import { errorText } from "../api/errorText.ts";
import { useCanonicalField, type Edited } from "../theme/canonicalField.ts";
import { looks } from "../theme/looks.ts";
import { useModalFocus } from "../theme/useModalFocus.ts";
import { useRedeemVoucher, type Redeemed } from "./api/redeemVoucher.ts";

/** Full-width letters and digits (as a Chinese input method types them) count as the plain ones. */
function voucherText(typed: string, caret: number): Edited {
  const value = typed.normalize("NFKC");
  return { value, caret: Math.min(typed.slice(0, caret).normalize("NFKC").length, value.length) };
}

function successText({ points_added, balance }: Redeemed): string {
  if (points_added === null) return "✅ 兑换成功!";
  if (balance === null) return `✅ 兑换成功! 已加 ${points_added} AI 点`;
  return `✅ 兑换成功! 已加 ${points_added} AI 点, 当前共 ${balance} 点`;
}

export function VoucherDialog({ onClose }: { onClose: () => void }) {
  const [code, setCode] = useState("");
  const [success, setSuccess] = useState<string | null>(null);
  const redeem = useRedeemVoucher();
  const trimmed = code.trim();
  const canRedeem = trimmed !== "" && !redeem.isPending;
  const panel = useRef<HTMLFormElement>(null);
  const titleId = useId();
  useModalFocus(panel, onClose);
  const codeField = useCanonicalField(code, voucherText, (next) => {
    setCode(next);
    setSuccess(null);
  });
  // A click on the overlay closes it only when both the press and the
  // release were there: a drag that begins or ends in the panel (selecting
  // the field's text, say) is no click on the overlay for the person.
  const pressed = useRef(false);
  const released = useRef(false);

  function submit(event: FormEvent) {
    event.preventDefault();
    if (!canRedeem) return;
    setSuccess(null);
    redeem.mutate(trimmed, {
      onSuccess: (answer) => {
        setSuccess(successText(answer));
        setCode("");
      },
    });
  }

  return (
    <div
      className={looks.modalOverlay}
      onMouseDown={(e) => (pressed.current = e.target === e.currentTarget)}
      onMouseUp={(e) => (released.current = pressed.current && e.target === e.currentTarget)}
      onClick={(e) => {
        if (released.current && e.target === e.currentTarget) onClose();
        pressed.current = released.current = false;
      }}
      data-testid="voucher-overlay"
    >
      <form
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onSubmit={submit}
        className="w-[384px] max-w-[90%] rounded-2xl bg-surface p-6 shadow-lg outline-none"
      >
        <div className="flex items-center justify-between">
          <h2 id={titleId} className="text-base font-semibold tracking-tight">
            🎟️ 兑换码
          </h2>
          <button
            type="button"
            aria-label="关闭"
            onClick={onClose}
            className="text-xl leading-none text-text-faint hover:text-text"
          >
            ×
          </button>
        </div>
        <p className="mt-1 text-xs text-text-muted">输入兑换码加 AI 点 (每个兑换码 10 点)</p>
        <input
          className={`${looks.textField} mt-4 w-full bg-warm px-3.5 py-2.5 font-mono text-sm uppercase tracking-wide placeholder:font-sans placeholder:normal-case placeholder:tracking-normal`}
          placeholder="TVLN-XXXX-XXXX-XXXX"
          aria-label="兑换码"
          value={code}
          {...codeField}
          data-autofocus
          spellCheck={false}
          autoComplete="off"
        />
        {redeem.isError && !redeem.isPending && (
          <p role="alert" className={`${looks.errorLine} mt-2`}>
            {errorText(redeem.error)}
          </p>
        )}
        {success && <p className={`${looks.successLine} mt-2`}>{success}</p>}
        <div className="mt-4 flex gap-2">
          <button type="button" onClick={onClose} className={`${looks.secondaryButton} flex-1 px-4 py-2.5`}>
            关闭
          </button>
          <button type="submit" disabled={!canRedeem} className={`${looks.primaryButton} flex-1 py-2.5`}>
            {redeem.isPending ? "兑换中…" : "立即兑换"}
          </button>
        </div>
      </form>
    </div>
  );
}

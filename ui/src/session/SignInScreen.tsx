import { useState, type FormEvent } from "react";
import { errorText } from "../api/errorText.ts";
import { useCanonicalField } from "../theme/canonicalField.ts";
import { looks } from "../theme/looks.ts";
import { isCompleteAccountCode, normalizeAccountCode, normalizeAccountCodeAt } from "./accountCode.ts";
import { activate } from "./api/activate.ts";
import { useAuthStore } from "./session.ts";

export function SignInScreen() {
  const [code, setCode] = useState(() => normalizeAccountCode(""));
  const [busy, setBusy] = useState(false);
  // A session the service ended (its token refused) says why; one the person
  // ended says nothing.
  const [error, setError] = useState<string | null>(() =>
    useAuthStore.getState().refused ? "登录已失效, 请重新输入账户码" : null,
  );
  const complete = isCompleteAccountCode(code);
  const codeField = useCanonicalField(code, normalizeAccountCodeAt, setCode);

  async function signIn(event: FormEvent) {
    event.preventDefault();
    if (!complete || busy) return;
    setError(null);
    setBusy(true);
    try {
      const answer = await activate(code);
      // Done only once the session is stored.
      await useAuthStore.getState().login(answer.token, answer.user, code);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  }

  return (
    <div className="flex h-full overflow-y-auto px-8 py-12">
      <div className="m-auto flex w-full max-w-[448px] flex-col gap-8">
        <div className="flex flex-col items-center gap-3 text-center">
          <div className="flex h-14 w-14 items-center justify-center rounded-2xl bg-coral text-xl font-semibold text-white shadow-sm">
            T
          </div>
          <h1 className="text-2xl font-semibold tracking-tight">欢迎使用 Tavrilon</h1>
          <p className="text-sm leading-relaxed text-text-muted">
            产品图 + 一句卖点 → 30 秒生成
            <br />
            AI 数字人带货视频
          </p>
        </div>

        <form className="flex flex-col gap-4" onSubmit={signIn}>
          <div className="flex flex-col gap-2">
            <label htmlFor="account-code" className="text-xs font-medium tracking-wide text-text-muted">
              激活码
            </label>
            <input
              id="account-code"
              className={`${looks.textField} px-4 py-3 font-mono text-base tracking-wide`}
              value={code}
              {...codeField}
              disabled={busy}
              autoFocus
              spellCheck={false}
              autoComplete="off"
              autoCorrect="off"
              autoCapitalize="off"
            />
            <p className="text-[11px] text-text-faint">
              不区分大小写, 支持粘贴整段或者只粘贴 12 位码体
            </p>
          </div>
          {error && (
            <div role="alert" className={looks.errorBox}>
              {error}
            </div>
          )}
          <button
            type="submit"
            className={`${looks.primaryButton} w-full py-3 tracking-tight`}
            disabled={busy || !complete}
          >
            {busy ? "激活中…" : complete ? "激活并进入" : "请输入完整激活码"}
          </button>
        </form>

        <div className="flex flex-col items-center gap-1.5 text-xs text-text-faint">
          <p>一码绑一账号 · 激活后永久有效 · 注册即送 3 AI 点</p>
          <p>没有激活码？联系内测群获取</p>
        </div>
      </div>
    </div>
  );
}

import { VOICE_CATALOG, type MarketOption } from "@contract";

type WithStatus = { status: string } | null | undefined;

export const MARKETS: readonly { value: MarketOption; label: string; flag: string; short: string }[] = [
  { value: "cn", label: "国内中文", flag: "🇨🇳", short: "国内" },
  { value: "overseas", label: "海外英文", flag: "🇺🇸", short: "海外" },
];

/** Any market but the listed ones counts as overseas (the second). */
export function marketShortLabel(market: unknown): string {
  return (MARKETS.find((m) => m.value === market) ?? MARKETS[1]!).short;
}

export function isTerminal(record: WithStatus): boolean {
  return !!record && ["done", "failed", "cancelled"].includes(record.status);
}

export function isAwaitingUser(record: WithStatus): boolean {
  return !!record && ["brief_done", "frame_done"].includes(record.status);
}

/** The voice's name, or the id itself when the catalog has no such voice. */
export function voiceName(voiceId: unknown): string {
  return VOICE_CATALOG.find((v) => v.voice_id === voiceId)?.name ?? String(voiceId ?? "");
}

/** A charge as it stands in a sentence, a blank after it; nothing without one. */
export function pointsBefore(points: unknown): string {
  return typeof points === "number" || typeof points === "string" ? `${points} ` : "";
}

/** Credits of the paid steps, by video length. */
export function videoPoints(duration: number): number {
  return Math.max(1, Math.ceil(duration / 15));
}

/** Where a product's task stands, as its list says it. */
export type ProductState = "草稿" | "生成中" | "待确认首帧" | "完成" | "失败" | "已取消";

export function productState(taskId: unknown, status: string | undefined): ProductState {
  if (taskId === null || taskId === undefined || status === undefined) return "草稿";
  switch (status) {
    case "brief_done":
      return "草稿";
    case "frame_done":
      return "待确认首帧";
    case "done":
      return "完成";
    case "failed":
      return "失败";
    case "cancelled":
      return "已取消";
    default:
      // Any other status counts as one the service works on, and is read on.
      return "生成中";
  }
}

/** The catalog's voices for the brief's choice, the market's language first. */
export function voiceGroups(market: MarketOption): { label: string; voices: (typeof VOICE_CATALOG)[number][] }[] {
  const groups = [
    { language: "zh", label: "中文" },
    { language: "en", label: "English" },
  ];
  if (market !== "cn") groups.reverse();
  return groups.map((g) => ({ label: g.label, voices: VOICE_CATALOG.filter((v) => v.language === g.language) }));
}

export const genderLabel = (gender: string): string => (gender === "female" ? "女" : "男");

// The recent-dictation history as windows show it: the core's three commands, and the pure rules
// the menu-bar popover and Settings use to present entries (age, subtitle, retention labels) and
// to pick words out of an entry ("Fix spelling").
import { invoke, type CommandAnswer } from "../bridge";
import { resolveRecentRetention, type RecentRetention } from "../store/rules";

/** An entry as the core's contract declares it. */
type RecentEntry = CommandAnswer<"recent_list">[number];

export interface RecentItem extends RecentEntry {
  /** "<session id>-<createdAtMs>". */
  id: string;
  createdAtMs: number;
  /** "dictate", "translate" or "assistant". */
  mode: string;
  text: string;
  appName: string | null;
  /** False for text whose delivery failed and that is kept for recovery. */
  pasted: boolean;
  reason: string | null;
}

/** The current user's entries, newest first (at most 20). */
export const listRecent = (): Promise<RecentItem[]> => invoke("recent_list");
/** Puts an entry's text on the clipboard; rejects with "That text is no longer available." when it has gone. */
export const copyRecent = (id: string): Promise<null> => invoke("recent_copy", { id });
export const clearRecent = (): Promise<null> => invoke("recent_clear");

/** "off", "1h" and "7d" stay; anything else is the default "24h". */
export function normalizeRecentRetention(value: unknown): RecentRetention {
  return resolveRecentRetention(value);
}

export function recentRetentionLabel(value: unknown): string {
  if (value === "1h") return "1 hour";
  if (value === "7d") return "7 days";
  return "24 hours";
}

const MINUTE_MS = 60_000;

function sameLocalDate(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

/**
 * How long ago an entry was made: "Just now", "5 min ago", "3 hr ago", "Yesterday", else the
 * entry's date in the user's locale ("Mar 3"). `locale` is for tests; pages leave it out.
 */
export function formatRecentAge(createdAtMs: number, now: number = Date.now(), locale?: string): string {
  const minutes = Math.floor(Math.max(0, now - createdAtMs) / MINUTE_MS);
  if (minutes < 1) return "Just now";
  if (minutes < 60) return `${minutes} min ago`;
  if (minutes < 1440) return `${Math.floor(minutes / 60)} hr ago`;
  const created = new Date(createdAtMs);
  // The calendar day before today, not 24 hours back: a day with a clock change is still one day.
  const dayBefore = new Date(now);
  dayBefore.setDate(dayBefore.getDate() - 1);
  if (sameLocalDate(created, dayBefore)) return "Yesterday";
  return created.toLocaleDateString(locale, { month: "short", day: "numeric" });
}

/** "Mail · 5 min ago · Translated": where it went (or why it did not), its age, and whether it was translated. */
export function recentItemSubtitle(
  item: Pick<RecentItem, "createdAtMs" | "mode" | "appName" | "pasted" | "reason">,
  now: number = Date.now(),
  locale?: string,
): string {
  const parts = [
    item.pasted ? item.appName : item.reason,
    formatRecentAge(item.createdAtMs, now, locale),
    item.pasted && item.mode === "translate" ? "Translated" : null,
  ];
  return parts.filter((p): p is string => typeof p === "string" && p !== "").join(" · ");
}

/** Word indexes, both ends included. */
export interface WordRange {
  start: number;
  end: number;
}

/** The longest stretch the word picker selects: first and last index at most 3 apart. */
const MAX_WORD_SPAN = 4;

/**
 * A tap on word `index`: inside the selection (ends included) or with none, it selects that word
 * alone; outside, it stretches the selection to it, unless that would cover more than four words.
 */
export function extendWordSelection(range: WordRange | null, index: number): WordRange {
  const single = { start: index, end: index };
  if (!range || (index >= range.start && index <= range.end)) return single;
  const stretched = { start: Math.min(range.start, index), end: Math.max(range.end, index) };
  return stretched.end - stretched.start < MAX_WORD_SPAN ? stretched : single;
}

const EDGE_PUNCTUATION = /^\p{P}+|\p{P}+$/gu;

/** The selected words of an entry without the punctuation around each, joined by single spaces. */
export function selectedWords(text: string, range: WordRange): string {
  const trimmed = text.trim();
  if (trimmed === "") return "";
  return trimmed
    .split(/\s+/u)
    .slice(range.start, range.end + 1)
    .map((word) => word.replace(EDGE_PUNCTUATION, ""))
    .filter((word) => word !== "")
    .join(" ");
}

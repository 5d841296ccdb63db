// The local usage log: one entry per finished dictation or Assistant session, kept in
// "settings.json" under "usageLog" for 126 local calendar days.
//
// Two windows append the same session (main and the overlay) without a lock between them; each
// append reads the whole list, skips a session it already holds and writes the whole list, so
// two appends of one session leave one entry.
import type { SettingsStore } from "../store/settingsStore";

export const USAGE_LOG_KEY = "usageLog";
export const USAGE_LOG_LEGACY_KEY = "usageLogLegacy";
export const USAGE_SESSION_COMPLETE = "usage-session-complete";
export const USAGE_LOG_DAYS = 126;
export const USAGE_LOG_SCHEMA_VERSION = 2;

export interface UsageLogEntry {
  /** When the session finished, ms since the Unix epoch. */
  ts: number;
  words: number;
  durationMs: number;
  app: string;
  sessionId: number;
  platform?: string;
  schemaVersion: number;
  /** Keys written by other versions are kept as they are. */
  [other: string]: unknown;
}

/** The payload of "usage-session-complete" as the core sends it (snake_case). */
export interface UsageSessionPayload {
  session_id: number;
  ts: number;
  words: number;
  duration_ms: number;
  app_name: string;
  schema_version: number;
}

export function isValidUsageLogEntry(value: unknown): value is UsageLogEntry {
  if (typeof value !== "object" || value === null) return false;
  const e = value as Record<string, unknown>;
  return (
    typeof e.ts === "number" &&
    typeof e.words === "number" &&
    typeof e.durationMs === "number" &&
    typeof e.sessionId === "number" &&
    typeof e.app === "string" &&
    (e.platform === undefined || typeof e.platform === "string") &&
    e.schemaVersion === USAGE_LOG_SCHEMA_VERSION
  );
}

/** One session id may finish twice at different times; only both together name one entry. */
export function isSameUsageLogEntry(a: Pick<UsageLogEntry, "sessionId" | "ts">, b: Pick<UsageLogEntry, "sessionId" | "ts">) {
  return a.sessionId === b.sessionId && a.ts === b.ts;
}

/** Maps the event's fields; validation is the reader's business, not this one's. */
export function usageEntryFromEvent(payload: UsageSessionPayload, platform: string | undefined): UsageLogEntry {
  const entry: UsageLogEntry = {
    ts: payload.ts,
    words: payload.words,
    durationMs: payload.duration_ms,
    app: payload.app_name,
    sessionId: payload.session_id,
    schemaVersion: payload.schema_version,
  };
  if (platform !== undefined) entry.platform = platform;
  return entry;
}

/**
 * The local midnight that opens the oldest kept day: today and the `days - 1` days before it.
 * Built from calendar fields, not by subtracting milliseconds, so a daylight-saving change
 * inside the window cannot move it off midnight.
 */
export function usageLogCutoff(now: number, days: number = USAGE_LOG_DAYS): number {
  const today = new Date(now);
  const span = Math.max(1, Math.floor(days));
  return new Date(today.getFullYear(), today.getMonth(), today.getDate() - (span - 1)).getTime();
}

/** Entries at or after the cutoff, ascending by `ts`; entries with equal `ts` keep their order. */
export function pruneUsageLog<T extends Pick<UsageLogEntry, "ts">>(entries: readonly T[], now: number = Date.now()): T[] {
  const cutoff = usageLogCutoff(now);
  return entries.filter((e) => e.ts >= cutoff).sort((a, b) => a.ts - b.ts);
}

async function storedValidEntries(store: SettingsStore): Promise<UsageLogEntry[]> {
  const stored = await store.get(USAGE_LOG_KEY);
  return Array.isArray(stored) ? stored.filter(isValidUsageLogEntry) : [];
}

/**
 * Adds one entry and returns the log as stored afterwards. A session already present leaves the
 * store untouched. Stored entries that fail the check are dropped by the rewrite. Rejects when
 * the store cannot be read or written.
 */
export async function appendUsageLogEntry(
  store: SettingsStore,
  entry: UsageLogEntry,
  now: () => number = Date.now,
): Promise<UsageLogEntry[]> {
  const list = await storedValidEntries(store);
  if (list.some((e) => isSameUsageLogEntry(e, entry))) return list;
  const next = pruneUsageLog([...list, entry], now());
  await store.set(USAGE_LOG_KEY, next);
  await store.save();
  return next;
}

/**
 * Run once when the main window loads its settings: entries that fail the check move to
 * "usageLogLegacy", old ones go. A log that would only be re-sorted is not rewritten. Returns
 * the kept entries, the main window's in-memory copy.
 */
export async function cleanUpUsageLogAtStart(store: SettingsStore, now: number = Date.now()): Promise<UsageLogEntry[]> {
  const stored = await store.get(USAGE_LOG_KEY);
  if (!Array.isArray(stored)) return [];
  const valid: UsageLogEntry[] = [];
  const bad: unknown[] = [];
  for (const item of stored) (isValidUsageLogEntry(item) ? valid : bad).push(item);
  const kept = pruneUsageLog(valid, now);
  if (bad.length > 0 || kept.length < stored.length) {
    if (bad.length > 0) await store.set(USAGE_LOG_LEGACY_KEY, bad);
    await store.set(USAGE_LOG_KEY, kept);
    await store.save();
  }
  return kept;
}

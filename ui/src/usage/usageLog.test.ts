import { afterAll, describe, expect, it, vi } from "vitest";
import { MemoryStore } from "../testing/memoryStore";
import {
  appendUsageLogEntry,
  cleanUpUsageLogAtStart,
  isValidUsageLogEntry,
  pruneUsageLog,
  usageEntryFromEvent,
  usageLogCutoff,
  type UsageLogEntry,
} from "./usageLog";

// A zone with daylight saving: spring forward on 2025-03-09, fall back on 2025-11-02. Set
// before the tables below are built, since they compute local times when the file loads.
vi.stubEnv("TZ", "America/New_York");
afterAll(() => {
  vi.unstubAllEnvs();
});

const local = (y: number, m: number, d: number, h = 0, min = 0, s = 0, ms = 0) => new Date(y, m - 1, d, h, min, s, ms).getTime();

function entry(sessionId: number, ts: number, extra: Partial<UsageLogEntry> = {}): UsageLogEntry {
  return { ts, words: 10, durationMs: 4000, app: "Notes", sessionId, schemaVersion: 2, ...extra };
}

describe("the 126-day cutoff", () => {
  it.each([
    // Spring forward lies inside the window: 125 days before July 10 is March 7, 00:00 EST.
    { name: "across spring forward", now: local(2025, 7, 10, 12), cutoff: "2025-03-07T05:00:00.000Z" },
    // Fall back lies inside the window: 125 days before January 15 is September 12, 00:00 EDT.
    { name: "across fall back", now: local(2026, 1, 15, 0, 0, 0, 1), cutoff: "2025-09-12T04:00:00.000Z" },
    // Late in the evening of the day the clocks change.
    { name: "now on the change day", now: local(2025, 11, 2, 23, 59), cutoff: "2025-06-30T04:00:00.000Z" },
  ])("is a local midnight $name", ({ now, cutoff }) => {
    const at = usageLogCutoff(now);
    expect(new Date(at).toISOString()).toBe(cutoff);
    expect([new Date(at).getHours(), new Date(at).getMinutes()]).toEqual([0, 0]);
  });

  it("keeps an entry stamped at the cutoff and drops one a millisecond earlier", () => {
    const now = local(2025, 7, 10, 12);
    const cutoff = usageLogCutoff(now);
    const kept = pruneUsageLog([entry(1, cutoff - 1), entry(2, cutoff), entry(3, now + 86_400_000)], now);
    // No upper bound: an entry from the future stays.
    expect(kept.map((e) => e.sessionId)).toEqual([2, 3]);
  });

  it("a window of less than one day is one day: today only", () => {
    const now = local(2025, 3, 9, 18);
    expect(usageLogCutoff(now, 0)).toBe(local(2025, 3, 9));
    expect(usageLogCutoff(now, 1)).toBe(local(2025, 3, 9));
  });

  it("sorts ascending by ts and keeps the order of equal stamps", () => {
    const now = local(2025, 7, 10, 12);
    const t = local(2025, 7, 1);
    expect(pruneUsageLog([entry(1, t + 5), entry(2, t), entry(3, t + 5), entry(4, t)], now).map((e) => e.sessionId)).toEqual([2, 4, 1, 3]);
  });
});

describe("entries", () => {
  it("are built from the event's snake_case fields with the platform", () => {
    expect(
      usageEntryFromEvent({ session_id: 7, ts: 1000, words: 12, duration_ms: 3456, app_name: "Mail", schema_version: 2 }, "macos"),
    ).toEqual({ ts: 1000, words: 12, durationMs: 3456, app: "Mail", sessionId: 7, platform: "macos", schemaVersion: 2 });
  });

  it.each([
    { name: "complete", value: entry(1, 1), valid: true },
    { name: "without platform", value: entry(1, 1), valid: true },
    { name: "with a platform", value: entry(1, 1, { platform: "windows" }), valid: true },
    { name: "extra keys", value: { ...entry(1, 1), note: "kept" }, valid: true },
    { name: "schema version 1", value: entry(1, 1, { schemaVersion: 1 }), valid: false },
    { name: "string session id", value: { ...entry(1, 1), sessionId: "1" }, valid: false },
    { name: "platform not a string", value: { ...entry(1, 1), platform: 3 }, valid: false },
    { name: "null", value: null, valid: false },
    { name: "missing app", value: { ts: 1, words: 1, durationMs: 1, sessionId: 1, schemaVersion: 2 }, valid: false },
  ])("validity: $name", ({ value, valid }) => {
    expect(isValidUsageLogEntry(value)).toBe(valid);
  });
});

describe("appending", () => {
  const now = () => local(2025, 7, 10, 12);
  const recent = local(2025, 7, 9, 9);

  it("a stored value that is not a list is replaced by a list holding only the new entry", async () => {
    const store = new MemoryStore({ usageLog: { broken: true } });
    const out = await appendUsageLogEntry(store, entry(5, recent), now);
    expect(out).toEqual([entry(5, recent)]);
    expect(store.map.get("usageLog")).toEqual([entry(5, recent)]);
    expect(store.saved).toHaveLength(1);
  });

  it("a session already stored is not written again", async () => {
    const store = new MemoryStore({ usageLog: [entry(5, recent)] });
    await appendUsageLogEntry(store, entry(5, recent), now);
    expect(store.writes()).toEqual([]);
    // Same session id, another time: a second entry.
    await appendUsageLogEntry(store, entry(5, recent + 1), now);
    expect((store.map.get("usageLog") as UsageLogEntry[]).map((e) => e.ts)).toEqual([recent, recent + 1]);
  });

  it("drops invalid and old stored entries and sorts what it writes", async () => {
    const old = local(2025, 1, 1);
    const store = new MemoryStore({ usageLog: [entry(3, recent + 10), entry(9, old), entry(8, recent, { schemaVersion: 1 }), entry(2, recent)] });
    await appendUsageLogEntry(store, entry(4, recent + 5), now);
    expect((store.map.get("usageLog") as UsageLogEntry[]).map((e) => e.sessionId)).toEqual([2, 4, 3]);
  });

  it("two windows appending the same session at once leave one entry", async () => {
    const store = new MemoryStore({ usageLog: [entry(1, recent - 1000)] });
    store.hold();
    const main = appendUsageLogEntry(store, entry(2, recent), now);
    const overlay = appendUsageLogEntry(store, entry(2, recent), now);
    await Promise.resolve();
    store.release();
    await Promise.all([main, overlay]);
    expect((store.map.get("usageLog") as UsageLogEntry[]).map((e) => e.sessionId)).toEqual([1, 2]);
  });

  it("a failing store rejects the append", async () => {
    const store = new MemoryStore();
    store.failNext.save = "disk full";
    await expect(appendUsageLogEntry(store, entry(1, recent), now)).rejects.toBe("disk full");
  });
});

describe("start-up clean-up", () => {
  const now = local(2025, 7, 10, 12);
  const recent = local(2025, 7, 9, 9);

  it("moves invalid entries aside and drops old ones", async () => {
    const bad = { ...entry(8, recent), sessionId: "8" };
    const store = new MemoryStore({ usageLog: [entry(2, recent), bad, entry(9, local(2024, 12, 1)), entry(1, recent - 5)] });
    const kept = await cleanUpUsageLogAtStart(store, now);
    expect(kept.map((e) => e.sessionId)).toEqual([1, 2]);
    expect(store.map.get("usageLogLegacy")).toEqual([bad]);
    expect(store.map.get("usageLog")).toEqual(kept);
    expect(store.saved).toHaveLength(1);
  });

  it("old entries alone rewrite the log but leave the legacy key alone", async () => {
    const store = new MemoryStore({ usageLog: [entry(9, local(2024, 12, 1)), entry(2, recent)], usageLogLegacy: ["earlier"] });
    await cleanUpUsageLogAtStart(store, now);
    expect(store.map.get("usageLogLegacy")).toEqual(["earlier"]);
    expect(store.writes().map((w) => w.key ?? w.op)).toEqual(["usageLog", "save"]);
  });

  it.each([
    { name: "a log that only needs re-sorting", stored: [entry(2, recent), entry(1, recent - 5)], kept: [1, 2] },
    { name: "a value that is not a list", stored: "nonsense", kept: [] },
    { name: "no log at all", stored: undefined, kept: [] },
  ])("writes nothing for $name", async ({ stored, kept }) => {
    const store = new MemoryStore(stored === undefined ? {} : { usageLog: stored });
    expect((await cleanUpUsageLogAtStart(store, now)).map((e) => e.sessionId)).toEqual(kept);
    expect(store.writes()).toEqual([]);
  });
});

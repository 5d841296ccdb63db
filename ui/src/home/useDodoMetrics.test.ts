import { afterEach, describe, expect, it } from "vitest";
import { cacheKey, fetchHistory } from "./useDodoMetrics";
import { localMidnight } from "../dates/calendar";
import { last30Days } from "./metrics";

const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const originalTz = env.TZ;
afterEach(() => {
  env.TZ = originalTz;
});

describe("fetching the history", () => {
  it.each([
    // A user created 300 days ago with no cache: 120 days, 120 days, then the rest to tomorrow's midnight.
    { tz: "Europe/Berlin", createdDaysAgo: 300, windows: [120, 120, 61] },
    { tz: "America/New_York", createdDaysAgo: 300, windows: [120, 120, 61] },
    { tz: "America/New_York", createdDaysAgo: 29, windows: [30] },
  ])("$tz, created $createdDaysAgo days ago", async ({ tz, createdDaysAgo, windows }) => {
    env.TZ = tz;
    const now = new Date(2026, 11, 15, 10);
    const range = last30Days(now);
    const calls: Array<{ start: Date; end: Date; zone: string }> = [];
    await fetchHistory(localMidnight(now, -createdDaysAgo), range.end, tz, async (start, end, zone) => {
      calls.push({ start, end, zone });
      return [];
    });
    // Window lengths in local calendar days; every boundary is a local midnight, across DST changes too.
    const lengths = calls.map((c) => Math.round((c.end.getTime() - c.start.getTime()) / 86_400_000));
    expect(lengths).toEqual(windows);
    expect(calls.every((c) => c.zone === tz && c.start.getHours() === 0 && c.end.getHours() === 0)).toBe(true);
    expect(calls.at(-1)!.end).toEqual(range.end);
    for (let i = 1; i < calls.length; i++) expect(calls[i].start).toEqual(calls[i - 1].end);
  });

  it("keys the cache by user and zone", () => {
    expect(cacheKey("u1", "Europe/Berlin")).toBe("sorvane:dodo-home:v1:u1:Europe/Berlin");
  });
});

import { afterEach, describe, expect, it } from "vitest";
import {
  APP_TAXONOMY,
  buildAliasMap,
  classifyApp,
  computeHomeMetrics,
  dayStreaks,
  isOwnApp,
  last30Days,
  normalizeAppName,
  readDodoMetricsCache,
  type UsageAnalyticsApp,
  type UsageAnalyticsDay,
} from "./metrics";

// The zone the test runs in; Node re-reads TZ whenever it changes.
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const originalTz = env.TZ;
afterEach(() => {
  env.TZ = originalTz;
});

function app(name: string, desktopWords: number, extra: Partial<UsageAnalyticsApp> = {}): UsageAnalyticsApp {
  return { app: name, words: desktopWords, durationMs: 0, sessions: 1, desktopWords, mobileWords: 0, desktopSessions: 1, ...extra };
}

function day(localDate: string, words: number, durationMs: number, extra: Partial<UsageAnalyticsDay> = {}): UsageAnalyticsDay {
  return { localDate, words, durationMs, sessions: words > 0 ? 1 : 0, apps: [], ...extra };
}

describe("application names", () => {
  it.each([
    ["Google Chrome.app", "google chrome", "webBrowsing"],
    ["GOOGLE CHROME.APP", "google chrome", "webBrowsing"],
    ["monday.com", "monday com", "workMessages"],
    ["Monday", "monday", "workMessages"],
    ["AT&T Mail", "at and t mail", "otherTasks"],
    ["  Slack  ", "slack", "workMessages"],
    ["T3 Code (Nightly)", "t3 code nightly", "aiPrompts"],
    ["Ｃｈａｔ GPT’s", "chat gpts", "otherTasks"],
    ["Microsoft   Word", "microsoft word", "documents"],
    ["Не приложение", "не приложение", "otherTasks"],
  ])("%s → key %s, class %s", (name, key, category) => {
    expect(normalizeAppName(name)).toBe(key);
    expect(classifyApp(name)).toBe(category);
  });

  it("holds 169 aliases without duplicates, and says which alias repeats", () => {
    expect(buildAliasMap(APP_TAXONOMY).size).toBe(169);
    expect(() => buildAliasMap([{ id: "x", category: "emails", aliases: ["Mail", "mail.app"] }])).toThrow(
      "Duplicate app taxonomy alias: mail.app",
    );
    expect(isOwnApp("Sorvane.app")).toBe(true);
    expect(isOwnApp("Sorvane Helper")).toBe(false);
  });
});

describe("computeHomeMetrics", () => {
  const now = new Date(2026, 11, 15, 10, 30); // local Dec 15

  it("sums the 30-day window and the one before, on window totals", () => {
    const m = computeHomeMetrics(
      [
        day("2026-12-15", 800, 120_000), // today: 20 min typing - 2 min spoken
        day("2026-11-16", 400, 60_000), // first day of the window
        day("2026-11-15", 4_000, 60_000), // the day before: previous window
        day("2026-10-17", 400, 0), // first day of the previous window
        day("2026-10-16", 99_999, 1), // outside both
      ],
      now,
    );
    expect(m.days).toHaveLength(30);
    expect(m.days[0].localDate).toBe("2026-11-16");
    expect(m.days[29].localDate).toBe("2026-12-15");
    expect(m.minutesSaved).toBe(Math.round((1200 / 40) - 3));
    expect(m.previousMinutesSaved).toBe(Math.round(4400 / 40 - 1));
    expect(m.wpm).toBe(400);
    expect(m.multiplier).toBe(10);
  });

  it.each([
    { name: "no speaking time", days: [day("2026-12-14", 500, 0)], saved: undefined, wpm: 0 },
    { name: "nothing at all", days: [], saved: undefined, wpm: 0 },
    { name: "more spoken than typed", days: [day("2026-12-14", 40, 600_000)], saved: 0, wpm: 4 },
  ])("minutes saved with $name", ({ days, saved, wpm }) => {
    const m = computeHomeMetrics(days, now);
    expect(m.minutesSaved).toBe(saved);
    expect(m.wpm).toBe(wpm);
  });

  it("ranks apps without its own, keeps it in totals, and uses platform words for percentages", () => {
    const m = computeHomeMetrics(
      [
        day("2026-12-14", 0, 0, {
          apps: [
            app("Slack", 300),
            app("Sorvane", 500),
            app(" slack ", 100),
            app("Gmail", 100, { mobileWords: 40 }),
            app("Notion", 50, { macosWords: 0, windowsWords: 50 }),
          ],
        }),
      ],
      now,
    );
    expect(m.topApps).toEqual([
      { name: "Slack", words: 400, percent: 40 },
      { name: "Gmail", words: 100, percent: 10 },
    ]);
    expect(m.desktopWords).toBe(1050);
    expect(m.mobileWords).toBe(40);
    const words = Object.fromEntries(m.categories.map((c) => [c.id, c.words]));
    expect(words).toEqual({ workMessages: 400, aiPrompts: 0, emails: 100, webBrowsing: 0, personalMessages: 0, documents: 50, otherTasks: 500 });
  });

  it("adds hours and translations only when some day carries them", () => {
    const hours = Array.from({ length: 24 }, (_, h) => (h === 9 ? 10 : 0));
    expect(computeHomeMetrics([day("2026-12-14", 10, 1)], now).hourly).toBeUndefined();
    expect(computeHomeMetrics([day("2026-12-14", 10, 1)], now).translations).toBeUndefined();
    const m = computeHomeMetrics(
      [
        day("2026-12-14", 10, 1, { hours, translations: { fr: 2, de: 5 } }),
        day("2026-12-13", 10, 1, { translations: { es: 5 } }),
        day("2026-12-12", 10, 1),
      ],
      now,
    );
    expect(m.hourly?.[9]).toBe(10);
    expect(m.hourly?.reduce((a, b) => a + b)).toBe(10);
    expect(m.translations).toEqual([
      { code: "de", count: 5 },
      { code: "es", count: 5 },
      { code: "fr", count: 2 },
    ]);
  });
});

describe("day boundaries in the user's zone", () => {
  it.each([
    // Around the spring change in New York the 30-day window still holds 30 distinct dates.
    { tz: "America/New_York", now: [2026, 2, 9, 0, 30], first: "2026-02-08", today: "2026-03-09" },
    { tz: "Europe/Berlin", now: [2026, 2, 29, 23, 59], first: "2026-02-28", today: "2026-03-29" },
    { tz: "Asia/Tokyo", now: [2026, 0, 1, 0, 0], first: "2025-12-03", today: "2026-01-01" },
  ])("$tz", ({ tz, now, first, today }) => {
    env.TZ = tz;
    const at = new Date(now[0], now[1], now[2], now[3], now[4]);
    const m = computeHomeMetrics([], at);
    expect(m.days[0].localDate).toBe(first);
    expect(m.days[29].localDate).toBe(today);
    expect(new Set(m.days.map((d) => d.localDate)).size).toBe(30);
    const range = last30Days(at);
    expect(range.end.getHours()).toBe(0);
    expect(range.start.getHours()).toBe(0);
  });
});

describe("dayStreaks", () => {
  const active = (...dates: string[]) => dates.map((d) => day(d, 5, 1));
  it.each([
    { name: "today and before", days: active("2026-12-13", "2026-12-14", "2026-12-15"), current: 3, longest: 3 },
    { name: "ended yesterday still counts", days: active("2026-12-13", "2026-12-14"), current: 2, longest: 2 },
    { name: "ended the day before is 0", days: active("2026-12-12", "2026-12-13"), current: 0, longest: 2 },
    { name: "zero-word days break runs", days: [...active("2026-12-10", "2026-12-11"), day("2026-12-12", 0, 0), ...active("2026-12-14")], current: 1, longest: 2 },
    { name: "across the autumn change", days: active("2026-10-24", "2026-10-25", "2026-10-26"), current: 0, longest: 3 },
    { name: "across the spring change", days: active("2026-03-28", "2026-03-29", "2026-03-30"), current: 0, longest: 3 },
  ])("$name", ({ days, current, longest }) => {
    for (const tz of ["Europe/Berlin", "America/Los_Angeles"]) {
      env.TZ = tz;
      expect(dayStreaks(days, new Date(2026, 11, 15, 23, 30))).toEqual({ current, longest });
    }
  });
});

describe("readDodoMetricsCache", () => {
  const good = { through: "2026-12-16T00:00:00.000Z", days: [day("2026-12-15", 1, 1, { apps: [app("Mail", 1)] })] };
  it.each([
    ["a complete cache", JSON.stringify(good), true],
    ["missing", null, false],
    ["not JSON", "{", false],
    ["through not a date", JSON.stringify({ ...good, through: "soon" }), false],
    ["a bad date form", JSON.stringify({ ...good, days: [day("2026-1-5", 1, 1)] }), false],
    ["negative words", JSON.stringify({ ...good, days: [day("2026-12-15", -1, 1)] }), false],
    ["an app without a name", JSON.stringify({ ...good, days: [day("2026-12-15", 1, 1, { apps: [{ ...app("x", 1), app: 3 } as never] })] }), false],
    ["an app count written as text", JSON.stringify({ ...good, days: [day("2026-12-15", 1, 1, { apps: [{ ...app("x", 1), mobileWords: "2" } as never] })] }), false],
    ["an app count stored from NaN (null)", JSON.stringify({ ...good, days: [day("2026-12-15", 1, 1, { apps: [{ ...app("x", 1), durationMs: NaN }] })] }), false],
    ["an app missing a count", JSON.stringify({ ...good, days: [day("2026-12-15", 1, 1, { apps: [{ ...app("x", 1), desktopSessions: undefined } as never] })] }), false],
    ["an app that is not an object", JSON.stringify({ ...good, days: [day("2026-12-15", 1, 1, { apps: [null as never] })] }), false],
  ])("%s", (_name, text, ok) => {
    expect(readDodoMetricsCache(text) !== undefined).toBe(ok);
  });
});

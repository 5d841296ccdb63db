// @vitest-environment jsdom
// The two windows that write the usage log, as mounted views: the main window's in-memory copy,
// its account refresh and metrics counter, and the overlay beside it on one shared store.
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { loadPlatformInfo, resetPlatformInfoForTests, WINDOWS_PLATFORM_INFO } from "../platform/platformInfo";
import { mount, unmountAll } from "../testing/dom";
import { MemoryStore } from "../testing/memoryStore";
import type { UsageLogEntry, UsageSessionPayload } from "./usageLog";
import { useMainWindowUsageLog, useUsageLogAppender } from "./useUsageLog";

vi.mock("../bridge", () => ({
  invoke: vi.fn(async () => null),
  listen: vi.fn(async () => () => {}),
}));

/** One event channel shared by every mounted window, as the core's broadcast is. */
function eventBus() {
  const handlers = new Set<(e: { payload: unknown }) => void>();
  const listenTo = (async (_event: string, handler: (e: { payload: unknown }) => void) => {
    handlers.add(handler);
    return () => handlers.delete(handler);
  }) as Parameters<typeof useUsageLogAppender>[0]["listenTo"];
  const raise = (payload: unknown) =>
    act(async () => {
      for (const h of [...handlers]) h({ payload });
      // Let the appends' store round trips finish.
      for (let i = 0; i < 20; i++) await Promise.resolve();
    });
  return { listenTo, raise, count: () => handlers.size };
}

const session = (id: number, ts = Date.now() - 60_000): UsageSessionPayload => ({
  session_id: id,
  ts,
  words: 7,
  duration_ms: 2100,
  app_name: "Notes",
  schema_version: 2,
});

afterEach(() => {
  unmountAll();
  resetPlatformInfoForTests();
  vi.restoreAllMocks();
});

describe("the main window's usage log", () => {
  it("appends a new session once, refreshes the account for it, and counts every report", async () => {
    const stored = session(7);
    const store = new MemoryStore({
      usageLog: [{ ts: stored.ts, words: 1, durationMs: 1, app: "Mail", sessionId: 7, schemaVersion: 2 }],
    });
    const bus = eventBus();
    const refreshAccount = vi.fn(async () => {});
    let counted = 0;
    function Main() {
      useMainWindowUsageLog({ store, refreshAccount, onSession: () => counted++, listenTo: bus.listenTo });
      return null;
    }
    await mount(<Main />);
    await act(async () => {});

    const eight = session(8);
    const rows: Array<{ why: string; payload: unknown; sessions: number[]; refreshes: number; counted: number }> = [
      { why: "a session already in the log at start", payload: stored, sessions: [7], refreshes: 0, counted: 1 },
      { why: "a new session", payload: eight, sessions: [7, 8], refreshes: 1, counted: 2 },
      { why: "the same session reported again", payload: { ...eight }, sessions: [7, 8], refreshes: 1, counted: 3 },
      { why: "the same session id at another time", payload: { ...eight, ts: eight.ts + 1 }, sessions: [7, 8, 8], refreshes: 2, counted: 4 },
      { why: "a payload that is not an object", payload: "noise", sessions: [7, 8, 8], refreshes: 2, counted: 4 },
    ];
    for (const row of rows) {
      await bus.raise(row.payload);
      const log = (store.map.get("usageLog") as UsageLogEntry[]).map((e) => e.sessionId);
      expect({ why: row.why, log, refreshes: refreshAccount.mock.calls.length, counted }).toEqual({
        why: row.why,
        log: row.sessions,
        refreshes: row.refreshes,
        counted: row.counted,
      });
    }
  });

  it('a failed account refresh is written to the console as "refreshAccount failed"', async () => {
    const store = new MemoryStore();
    const bus = eventBus();
    const failure = new Error("offline");
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    function Main() {
      useMainWindowUsageLog({ store, refreshAccount: () => Promise.reject(failure), onSession: () => {}, listenTo: bus.listenTo });
      return null;
    }
    await mount(<Main />);
    await bus.raise(session(3));
    expect(logged).toHaveBeenCalledWith("refreshAccount failed", failure);
    expect((store.map.get("usageLog") as UsageLogEntry[]).map((e) => e.sessionId)).toEqual([3]);
  });

  it("with the overlay on the same store, one report leaves one entry carrying the platform the window holds", async () => {
    // The core's record, once loaded, replaces the built-in one for the entries built afterwards.
    resetPlatformInfoForTests({ userAgent: "Mozilla/5.0 (Macintosh)", platform: "MacIntel" });
    await loadPlatformInfo(async () => WINDOWS_PLATFORM_INFO);
    const store = new MemoryStore();
    const bus = eventBus();
    function Main() {
      useMainWindowUsageLog({ store, refreshAccount: async () => {}, onSession: () => {}, listenTo: bus.listenTo });
      return null;
    }
    function Overlay() {
      useUsageLogAppender({ store, listenTo: bus.listenTo });
      return null;
    }
    await mount(<Main />);
    await mount(<Overlay />);
    await act(async () => {});
    expect(bus.count()).toBe(2);

    const payload = session(21);
    await bus.raise(payload);
    expect(store.map.get("usageLog")).toEqual([
      { ts: payload.ts, words: 7, durationMs: 2100, app: "Notes", sessionId: 21, platform: "windows", schemaVersion: 2 },
    ]);

    // Unmounted windows stop listening.
    unmountAll();
    expect(bus.count()).toBe(0);
  });
});

// @vitest-environment jsdom
// The page's own rules against a scripted core: which answers it keeps when replies come late,
// what becomes the notice, and what a sign-in change empties.
import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { mount, unmountAll } from "../testing/dom";
import { MeetingsPage, LOCAL_AI_OFF_TEXT } from "./MeetingsPage";
import type { MeetingsPort, StartPort } from "./port";
import type { MeetingDetail, MeetingRow } from "./types";
import { DEFAULT_STATUS } from "../offline/status";

afterEach(() => unmountAll());

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

const row = (id: string, title: string, createdAtMs: number): MeetingRow => ({
  id,
  title,
  createdAtMs,
  durationSeconds: null,
  status: "ready",
  preview: "",
  tags: [],
  people: [],
});

const detail = (id: string, title: string, status = "ready"): MeetingDetail => ({
  id,
  title,
  createdAtMs: 0,
  durationSeconds: null,
  source: "recording",
  engine: "cloud",
  summaryEngine: null,
  status,
  statusMessage: null,
  speakers: [],
  turns: [],
  autoTitle: false,
  summary: null,
  chat: [],
  tags: [],
  updatedAtMs: 0,
  audioPath: null,
  audioBytes: null,
  summarizing: false,
  summaryError: null,
  audioElsewhere: null,
});

/** A core whose answers to `meeting_get` wait until the test lets them through. */
function scriptedCore(rows: MeetingRow[]) {
  const waiting = new Map<string, () => void>();
  // Every subscriber of an event hears it, as on the bridge.
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const subscribe = (event: string, handler: (payload: unknown) => void) => {
    const set = handlers.get(event) ?? new Set();
    handlers.set(event, set.add(handler));
    return () => void set.delete(handler);
  };
  const calls: string[] = [];
  let tagFailure: string | null = null;
  const port: MeetingsPort = {
    list: async () => rows,
    get: (id) => new Promise((resolve) => waiting.set(id, () => resolve(rows.some((r) => r.id === id) ? detail(id, `${id} detail`, rows.find((r) => r.id === id)!.status) : null))),
    waveform: async () => null,
    sync: () => void calls.push("sync"),
    setTitle: async () => ({ status: "ok", data: null }),
    setTags: async () => (tagFailure ? { status: "error", error: tagFailure } : { status: "ok", data: null }),
    remove: async () => ({ status: "ok", data: null }),
    setSpeakerName: async () => ({ status: "ok", data: null }),
    dismissGuess: async () => ({ status: "ok", data: null }),
    tagTurns: async () => ({ status: "ok", data: null }),
    openUrl: () => {},
    audioUrl: (path) => path,
    on: subscribe,
  };
  const startPort: StartPort = {
    startEngine: async () => ({ status: "ok", data: null }),
    systemAudioStatus: async () => "unsupported",
    requestSystemAudio: async () => "denied",
    recordStart: async () => ({ status: "error", error: "not here" }),
    importFile: async () => ({ status: "error", error: "not here" }),
    importLink: async () => ({ status: "error", error: "not here" }),
    chooseRecording: async () => null,
  };
  return {
    port,
    startPort,
    calls,
    failTags: (message: string) => void (tagFailure = message),
    answer: async (id: string) => {
      await act(async () => waiting.get(id)?.());
      await settle();
    },
    fire: async (event: string, payload: unknown) => {
      await act(async () => handlers.get(event)?.forEach((handler) => handler(payload)));
      await settle();
    },
  };
}

async function page(rows: MeetingRow[], signedIn = true) {
  const core = scriptedCore(rows);
  const props = {
    signedIn,
    mode: "cloud" as const,
    offline: DEFAULT_STATUS,
    tagVocabulary: [],
    focusMeeting: null,
    screenHints: false,
    onMode: async () => {},
    onOpenZoviririz: () => {},
    tagColor: () => ({ id: "blue" as const, hex: "#78b9ff" }),
    onTagColor: async () => {},
    onTagsInUse: () => {},
    onSuggestTag: async () => null,
    onScreenHints: async () => {},
    onDrag: () => {},
    port: core.port,
    startPort: core.startPort,
  };
  const root = await mount(<MeetingsPage {...props} />);
  await settle();
  const title = () => (root.querySelector('[aria-label="Meeting title"]') as HTMLTextAreaElement | null)?.value ?? null;
  const click = async (selector: string) => {
    await act(async () => (root.querySelector(selector) as HTMLElement).click());
    await settle();
  };
  return { root, core, title, click };
}

const ROWS = [row("a", "Alpha", 2_000), row("b", "Beta", 1_000)];
const importing = { ...row("c", "Talk", 3_000), status: "transcribing" };

describe("the Meetings page", () => {
  it("opens the newest meeting and keeps only the answer for the meeting still selected", async () => {
    const p = await page(ROWS);
    expect(p.core.calls).toEqual(["sync"]);
    await p.click('[data-meeting-id="b"]');
    await p.core.answer("a");
    expect(p.title()).toBeNull();
    await p.core.answer("b");
    expect(p.title()).toBe("b detail");
  });

  it("shows the running import's progress in its row and header and forgets it when the import ends", async () => {
    const p = await page([{ ...row("a", "Alpha", 2_000), status: "transcribing" }, row("b", "Beta", 1_000)]);
    await p.core.answer("a");
    const rowLine = () => p.root.querySelector('[data-meeting-id="a"] .meetings-row__line')?.textContent;
    const header = () => p.root.querySelector("[data-import-progress]")?.textContent;
    expect(rowLine()).toBe("Transcribing…");
    expect(header()).toBe("Transcribing…");
    const progress = { meetingId: "a", phase: "transcribing", doneSeconds: 150, durationSeconds: 600, paused: false };
    await p.core.fire("import-progress", progress);
    expect(rowLine()).toBe("Transcribing · 2 of 10 min");
    expect(header()).toBe("Transcribing · 2 of 10 min");
    await p.core.fire("import-progress", { ...progress, paused: true });
    expect(header()).toBe("Paused while you dictate");
    // Another meeting's progress is not this row's.
    await p.core.fire("import-progress", { ...progress, meetingId: "b" });
    expect(rowLine()).toBe("Transcribing…");
    await p.core.fire("import-progress", progress);
    await p.core.fire("import-finished", { meetingId: "a", outcome: "done" });
    expect(rowLine()).toBe("Transcribing…");
  });

  it("deselects on a sign-in change and opens the newest again once the rows are back", async () => {
    const p = await page(ROWS);
    await p.core.answer("a");
    expect(p.title()).toBe("a detail");
    await p.core.fire("account-session-changed", { signedIn: true });
    expect(p.title()).toBeNull();
    await p.core.answer("a");
    expect(p.title()).toBe("a detail");
  });

  it("shows the running import's progress in its row and its header until it finishes", async () => {
    const p = await page([importing, ...ROWS]);
    await p.core.answer("c");
    const labels = () => [...p.root.querySelectorAll(".meetings-row__line, .meetings-status")].map((el) => el.textContent);
    expect(labels()[0]).toBe("Transcribing…");
    await p.core.fire("import-progress", { meetingId: "c", phase: "transcribing", doneSeconds: 75, durationSeconds: 600, paused: false });
    expect(labels().filter((l) => l === "Transcribing · 1 of 10 min")).toHaveLength(2);
    await p.core.fire("import-progress", { meetingId: "elsewhere", phase: "cloud", doneSeconds: 0, durationSeconds: null, paused: false });
    expect(labels()[0]).toBe("Transcribing…");
    await p.core.fire("import-finished", { meetingId: "elsewhere", outcome: "done" });
    await p.core.fire("import-progress", { meetingId: "c", phase: "uploading", doneSeconds: 30, durationSeconds: 60, paused: false });
    await p.core.fire("import-finished", { meetingId: "c", outcome: "done" });
    expect(labels()[0]).toBe("Transcribing…");
  });

  it("neither syncs nor opens anything for nobody", async () => {
    const p = await page([], false);
    expect(p.core.calls).toEqual([]);
    expect(p.root.querySelector(".meetings-welcome h2")?.textContent).toBe("Sign in to use Meetings");
  });

  it.each([
    { failure: "Sign in to use Meetings.", shown: "Sign in to use Meetings.", button: false },
    { failure: "zoviririz-off", shown: LOCAL_AI_OFF_TEXT, button: true },
  ])("shows a failed tag change as the notice: $failure", async ({ failure, shown, button }) => {
    const p = await page(ROWS);
    await p.core.answer("a");
    p.core.failTags(failure);
    await p.click(".kit-tag-field__add");
    const input = p.root.ownerDocument.querySelector(".kit-tag-field input, [placeholder='Find or create a tag'], [placeholder='Name a new tag']") as HTMLInputElement;
    expect(input).not.toBeNull();
    await act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      setter.call(input, "Urgent");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => void input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await settle();
    expect(p.root.querySelector(".meetings-notice span")?.textContent).toBe(shown);
    expect(Boolean(p.root.querySelector(".meetings-notice__action"))).toBe(button);
    await p.click('[aria-label="Dismiss"]');
    expect(p.root.querySelector(".meetings-notice")).toBeNull();
  });
});

// @vitest-environment jsdom
// The widgets fed by the main window's lists: Latest note and Words learned.
import { afterEach, describe, expect, it, vi } from "vitest";
import { click, fire, key, mount, unmountAll } from "../testing/dom";
import type { DictionaryEntry } from "../dictionary/entries";
import type { LocalNote } from "../notes/notes";
import { computeHomeMetrics } from "./metrics";
import { HOME_WIDGETS, meetingDuration, recentlyLearned, speakerInitials, type HomeWidgetData, type HomeWidgetId } from "./widgets";
import type { HomeMeeting } from "./sources";

vi.mock("../bridge", () => ({
  invoke: vi.fn(async () => null),
  listen: vi.fn(async () => () => {}),
}));

afterEach(unmountAll);

const NOW = new Date(2026, 11, 15, 12, 0);
const DAY_MS = 86_400_000;

function data(over: Partial<HomeWidgetData>): HomeWidgetData {
  return {
    metrics: computeHomeMetrics([], NOW),
    ready: true,
    now: NOW,
    history: [],
    recent: [],
    notes: [],
    dictionary: [],
    measurementSystem: "imperial",
    onOpenNote: () => {},
    onOpenMeeting: () => {},
    ...over,
  };
}

async function show(id: HomeWidgetId, over: Partial<HomeWidgetData>) {
  const widget = HOME_WIDGETS.find((w) => w.id === id)!;
  return mount(<widget.view {...data(over)} />);
}

const text = (root: ParentNode, selector: string) => root.querySelector(selector)?.textContent ?? null;

describe("Latest note", () => {
  const note = (over: Partial<LocalNote>): LocalNote => ({ id: "n1", title: "Groceries", body: "eggs", updatedAt: NOW.toISOString(), ...over });

  it.each<[string, LocalNote, string, string]>([
    ["edited this morning", note({ updatedAt: new Date(2026, 11, 15, 9, 5).toISOString() }), "9:05 AM", "Groceries"],
    ["edited yesterday, no title", note({ title: "", updatedAt: new Date(2026, 11, 14, 23, 59).toISOString() }), "Yesterday", "Untitled"],
    ["edited three days ago", note({ title: undefined, updatedAt: new Date(2026, 11, 12, 8).toISOString() }), "Saturday", "Untitled"],
    ["edited last month", note({ updatedAt: new Date(2026, 10, 2, 8).toISOString() }), "Nov 2", "Groceries"],
  ])("%s", async (_name, first, when, title) => {
    const older = note({ id: "n0", title: "Older", updatedAt: new Date(2026, 0, 1).toISOString() });
    const root = await show("latestNote", { notes: [first, older] });
    expect(text(root, ".widget-title")).toBe("Latest note");
    expect(text(root, ".widget-note")).toBe(when);
    expect(text(root, ".latest-note__title")).toBe(title);
  });

  it("shows the first note's body as stored, line breaks kept, and opens that note by click or key", async () => {
    const onOpenNote = vi.fn();
    const first = note({ body: "one\ntwo\n\nthree  spaced" });
    const root = await show("latestNote", { notes: [first, note({ id: "n0" })], onOpenNote });
    expect(text(root, ".latest-note__body")).toBe("one\ntwo\n\nthree  spaced");
    const opener = root.querySelector<HTMLElement>('[role="button"]')!;
    await click(opener);
    await key(opener, "Enter");
    expect(onOpenNote.mock.calls).toEqual([[first], [first]]);
  });

  it("says so without notes, and offers nothing to open", async () => {
    const root = await show("latestNote", { notes: [] });
    expect(text(root, ".widget-empty")).toBe("No notes yet.");
    expect(root.querySelector('[role="button"]')).toBeNull();
  });
});

describe("Words learned", () => {
  const entry = (word: string, agoMs: number | null): DictionaryEntry => ({
    id: word,
    word,
    ...(agoMs === null ? {} : { addedAt: new Date(NOW.getTime() - agoMs).toISOString() }),
  });

  it.each<[string, DictionaryEntry[], string[]]>([
    ["none", [], []],
    ["exactly 30 days ago counts, a moment more does not", [entry("edge", 30 * DAY_MS), entry("old", 30 * DAY_MS + 1)], ["edge"]],
    ["no date or an unreadable one never counts", [entry("undated", null), { id: "bad", word: "bad", addedAt: "soon" }], []],
    [
      "newest first whatever the stored order",
      [entry("b", 2 * DAY_MS), entry("d", 4 * DAY_MS), entry("a", 1000), entry("c", 3 * DAY_MS), entry("e", 5 * DAY_MS)],
      ["a", "b", "c", "d", "e"],
    ],
  ])("%s", (_name, entries, words) => {
    expect(recentlyLearned(entries, NOW).map((e) => e.word)).toEqual(words);
  });

  it("counts the recent words, the whole dictionary, and shows chips of the four newest", async () => {
    const entries = [entry("Siobhán", 5 * DAY_MS), entry("kubectl", 40 * DAY_MS), entry("Niamh", DAY_MS), entry("Zoë", 2 * DAY_MS),
      entry("Aoife", 3 * DAY_MS), entry("Tadhg", 10 * DAY_MS), entry("undated", null)];
    const root = await show("wordsLearned", { dictionary: entries });
    expect(text(root, ".widget-note")).toBe("30 days");
    expect(text(root, ".big-figure")).toBe("+5");
    expect(root.textContent).toContain("7 in your dictionary");
    expect([...root.querySelectorAll(".chip")].map((c) => c.textContent)).toEqual(["Niamh", "Zoë", "Aoife", "Siobhán"]);
    expect(root.querySelector(".widget-empty")).toBeNull();
  });

  it("has its empty sentence when nothing was added lately", async () => {
    const root = await show("wordsLearned", { dictionary: [entry("kubectl", 40 * DAY_MS)] });
    expect(text(root, ".big-figure")).toBe("+0");
    expect(root.textContent).toContain("1 in your dictionary");
    expect(text(root, ".widget-empty")).toBe("Words you add to Dictionary show up here.");
    expect(root.querySelectorAll(".chip")).toHaveLength(0);
  });
});

describe("meetings in the figures", () => {
  const at = (day: number, hour: number) => new Date(2026, 11, day, hour).getTime();
  const meeting = (createdAtMs: number, durationSeconds: number) => ({ id: String(createdAtMs), createdAtMs, status: "ready", durationSeconds });

  it("rings a meeting day's bead, even without words, and says so in its read-out", async () => {
    const root = await show("timeSaved", { meetings: [meeting(at(14, 10), 600)] });
    const slots = [...root.querySelectorAll<HTMLElement>(".bead-slot")];
    const ringed = slots.filter((s) => s.querySelector(".bead--meeting"));
    expect(ringed.map((s) => s.getAttribute("aria-label"))).toEqual(["Dec 14: 0 words, meeting day"]);
    expect(ringed[0].querySelector<HTMLElement>(".bead")!.style.width).toBe("3px");
    expect(root.querySelector(".beads-axis")!.textContent).toContain("Meeting day");
    await fire(ringed[0], new FocusEvent("focusin", { bubbles: true }));
    expect(root.querySelector(".beads-axis")!.textContent).toBe("Dec 14 · No dictation · Meeting");
  });

  it.each<[string, ReturnType<typeof meeting>[] | undefined, string | null]>([
    ["no meetings loaded", undefined, null],
    ["meetings, none today", [meeting(at(10, 9), 3600)], "0 min"],
    ["today's meetings add up, rounded", [meeting(at(15, 9), 1500), meeting(at(15, 11), 1040), meeting(at(14, 9), 3600)], "42 min"],
  ])("Today with %s", async (_name, meetings, minutes) => {
    const root = await show("today", { meetings });
    const figure = [...root.querySelectorAll(".today__figures > div")].find((d) => d.querySelector("dt")?.textContent === "in meetings");
    expect(figure?.querySelector("dd")?.textContent ?? null).toBe(minutes);
    // The apricot ring: its track whenever there are meetings, its arc only for time spent today.
    const tracks = root.querySelectorAll('circle[r="20"]').length;
    const arcs = root.querySelectorAll('circle[stroke="#FFB27A"]').length;
    expect([tracks, arcs]).toEqual(minutes === null ? [0, 0] : minutes === "0 min" ? [1, 0] : [2, 1]);
  });
});

describe("Spotlight on the latest meeting", () => {
  const speakers = [
    { id: "s1", name: "Ada Lovelace King" },
    { id: "s2", name: null },
    { id: "s3", name: "grace" },
    { id: "s4", name: "Tim B" },
    { id: "s5", name: "Linus T" },
    { id: "s6", name: "Ken T" },
  ];
  const latest = (over: Partial<HomeMeeting>): HomeMeeting => ({
    id: "m1",
    title: "Roadmap",
    createdAtMs: new Date(2026, 11, 14, 16).getTime(),
    durationSeconds: 1830,
    speakers,
    summary: null,
    ...over,
  });
  const listed = { id: "m1", createdAtMs: 0, status: "ready", preview: "From the list" };

  it.each<[string, Partial<HomeMeeting>, string | null, string[], string | null]>([
    ["no summary: the list's preview and the meeting line", {}, "From the list", [], "31 min6 speakersOpen summary →"],
    [
      "an overview loses its speaker tokens",
      { title: "", summary: { overview: "{s1} and {s3} agreed to ship", actionItems: [{ task: "t", owner: "", done: true }] }, durationSeconds: 42, speakers: [speakers[0]] },
      "and agreed to ship",
      [],
      "42 sec1 speakerOpen summary →",
    ],
    [
      "the first two open action items, owners by name",
      { summary: { overview: "", actionItems: [{ task: "Done already", owner: "Ada", done: true }, { task: "Write the plan", owner: "{s3}", done: false }, { task: "Book a room", owner: "", done: false }, { task: "Third", owner: "x", done: false }] } },
      "From the list",
      ["Write the plan|grace", "Book a room|"],
      null,
    ],
  ])("%s", async (_name, over, shownText, items, line) => {
    const root = await show("spotlight", { latestMeeting: latest(over), meetings: [listed] });
    expect(text(root, ".widget-title")).toBe("Latest meeting · Yesterday");
    expect(text(root, ".spotlight-meeting__title")).toBe(over.title === "" ? "Untitled meeting" : "Roadmap");
    expect(text(root, ".spotlight-meeting__text")).toBe(shownText);
    expect([...root.querySelectorAll(".action-items li")].map((li) => `${text(li, ".action-items__task")}|${text(li, ".action-items__owner") ?? ""}`)).toEqual(items);
    expect(text(root, ".spotlight-meeting__line")).toBe(line);
  });

  it("shows the first four named speakers' initials and opens the meeting", async () => {
    const onOpenMeeting = vi.fn();
    const root = await show("spotlight", { latestMeeting: latest({}), meetings: [listed], onOpenMeeting });
    expect([...root.querySelectorAll(".avatar")].map((a) => [a.textContent, a.getAttribute("title")])).toEqual([
      ["AL", "Ada Lovelace King"], ["G", "grace"], ["TB", "Tim B"], ["LT", "Linus T"],
    ]);
    await click(root.querySelector('[role="button"]')!);
    expect(onOpenMeeting).toHaveBeenCalledWith(expect.objectContaining({ id: "m1" }));
  });

  it("falls back to the recent dictations without a latest meeting", async () => {
    const root = await show("spotlight", { recent: [] });
    expect(text(root, ".widget-title")).toBe("Recent dictations");
    expect(text(root, ".widget-empty")).toBe("Your latest meeting or dictations will show up here.");
  });

  it.each<[number | null | undefined, string | undefined]>([
    [undefined, undefined], [0, undefined], [29.6, "30 sec"], [59.4, "59 sec"], [60, "1 min"], [89, "1 min"], [90, "2 min"],
  ])("a meeting of %s seconds lasts %s", (seconds, shown) => {
    expect(meetingDuration(seconds)).toBe(shown);
  });

  it.each([["Ada Lovelace King", "AL"], ["grace", "G"], ["  jean  paul ", "JP"]])("%s is %s", (name, initials) => {
    expect(speakerInitials(name)).toBe(initials);
  });
});

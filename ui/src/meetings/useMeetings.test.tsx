// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { EventHandler } from "../bridge/client";
import { ListPagesProvider, useListPages } from "../shell/frame/ListPagesProvider";
import { LOCAL_NOTES_KEY, type LocalNote } from "../notes/notes";
import type { NoteMetadata } from "../notes/noteTitle";
import { writeSetting, type MainSettings } from "../settings/mainSettings";
import { mount, unmountAll } from "../testing/dom";
import { MemoryStore } from "../testing/memoryStore";
import { SUGGEST_TAG_MAX_CHARS, useMeetings, type MeetingsPageState } from "./useMeetings";
import { DEFAULT_STATUS } from "../offline/status";

afterEach(() => unmountAll());

async function settle() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

const note = (id: string, category?: string): LocalNote => ({
  id,
  title: id,
  body: `body of ${id}`,
  updatedAt: `2026-01-0${id.length}T00:00:00.000Z`,
  ...(category ? { category } : {}),
});

/**
 * The meetings state as the frame holds it: the window's real notes state for the tags, and the
 * window's settings rules behind the writer, on a store in memory.
 */
async function meetings(opts: { notes?: LocalNote[]; answer?: (body: string) => NoteMetadata } = {}) {
  const store = new MemoryStore({ [LOCAL_NOTES_KEY]: opts.notes ?? [], meetingMode: "cloud" });
  const announced: Array<{ event: string; payload: unknown }> = [];
  const localEvents: string[] = [];
  const coreCalls: Array<{ command: string; enabled: boolean }> = [];
  const pages: string[] = [];
  const asked: Array<{ body: string; categories: readonly string[] }> = [];
  const handlers = new Map<string, Set<EventHandler<unknown>>>();
  const listen = (event: string, handler: EventHandler<unknown>) => {
    if (!handlers.has(event)) handlers.set(event, new Set());
    handlers.get(event)!.add(handler);
    return () => void handlers.get(event)!.delete(handler);
  };
  const effects = {
    store,
    emit: async (event: string, payload: unknown) => void announced.push({ event, payload }),
    dispatchLocal: (key: string) => void localEvents.push(key),
    clearRecent: async () => null,
    applyMeetingAudioRetention: async () => null,
    setMeetingScreenHints: async (enabled: boolean) => void coreCalls.push({ command: "meeting_screen_hints_set", enabled }),
  };
  const settings = { meetingMode: "cloud", meetingScreenHints: false } as Pick<MainSettings, "meetingMode" | "meetingScreenHints">;
  const seen: { state: MeetingsPageState | null } = { state: null };

  function Probe() {
    const lists = useListPages();
    seen.state = useMeetings({
      signedIn: true,
      settings,
      write: async (key, value) => {
        await writeSetting(effects as never, key, value);
        return true;
      },
      offline: DEFAULT_STATUS,
      tags: lists.notes,
      generateTitle: lists.generateTitle,
      showPage: (page) => void pages.push(page),
      listen,
    });
    return null;
  }

  await mount(
    <ListPagesProvider
      store={store}
      refreshAccount={async () => {}}
      canSync
      emitEvent={effects.emit}
      listenEvent={(async () => () => {}) as never}
      generateNoteTitle={async (body, categories) => {
        asked.push({ body, categories });
        return (opts.answer ?? (() => ({})))(body);
      }}
    >
      <Probe />
    </ListPagesProvider>,
  );
  await settle();
  const fire = async (event: string, payload: unknown) => {
    await act(async () => {
      for (const handler of handlers.get(event) ?? []) handler({ event, payload } as never);
    });
  };
  const run = async <T,>(action: (state: MeetingsPageState) => T): Promise<Awaited<T>> => {
    let out: Awaited<T> | undefined;
    await act(async () => {
      out = await action(seen.state!);
    });
    await settle();
    return out as Awaited<T>;
  };
  return { store, announced, localEvents, coreCalls, pages, asked, fire, run, state: () => seen.state! };
}

describe("the Meetings page's tags", () => {
  it.each([
    {
      name: "meeting tags join the note categories, ignoring case, the first spelling kept and the counts added",
      notes: [note("a", "Work"), note("bb", "Work"), note("ccc", "home")],
      inUse: [{ name: "work", count: 2 }, { name: "HOME", count: 1 }, { name: "Standup", count: 1 }],
      vocabulary: [{ name: "Work", count: 4 }, { name: "home", count: 2 }, { name: "Standup", count: 1 }],
    },
    {
      name: "equal counts sort by name, and blank tags are dropped",
      notes: [note("a", "Zebra")],
      inUse: [{ name: "  ", count: 9 }, { name: "Alpha", count: 1 }],
      vocabulary: [{ name: "Alpha", count: 1 }, { name: "Zebra", count: 1 }],
    },
    {
      name: "with no meeting tags the notes' categories alone",
      notes: [note("a", "Ideas"), note("bb")],
      inUse: [],
      vocabulary: [{ name: "Ideas", count: 1 }],
    },
  ])("$name", async ({ notes, inUse, vocabulary }) => {
    const m = await meetings({ notes });
    await m.run((s) => s.onTagsInUse(inUse));
    expect(m.state().tagVocabulary).toEqual(vocabulary);
  });

  it("passes a report on to the vocabulary only when it changed", async () => {
    const m = await meetings({ notes: [note("a", "Work")] });
    await m.run((s) => s.onTagsInUse([{ name: "Work", count: 1 }]));
    const before = m.state().tagVocabulary;
    await m.run((s) => s.onTagsInUse([{ name: "Work", count: 1 }]));
    expect(m.state().tagVocabulary).toBe(before);
    await m.run((s) => s.onTagsInUse([]));
    expect(m.state().tagVocabulary).toEqual([{ name: "Work", count: 1 }]);
  });

  it.each([
    { name: "a blank text asks nothing", text: "  \n", answer: { category: "Work" }, tag: null, asks: 0 },
    { name: "the answer matched to the vocabulary", text: "standup notes", answer: { category: "work." }, tag: "Work", asks: 1 },
    { name: "a plural matched to the singular in use", text: "weekly sync", answer: { category: "Standups" }, tag: "Standup", asks: 1 },
    { name: "a new tag cleaned up", text: "the budget", answer: { category: "category: budget review" }, tag: "Budget review", asks: 1 },
    { name: "no category answered", text: "anything", answer: { title: "A title" }, tag: null, asks: 1 },
  ])("suggests a tag: $name", async ({ text, answer, tag, asks }) => {
    const m = await meetings({ notes: [note("a", "Work")], answer: () => answer });
    await m.run((s) => s.onTagsInUse([{ name: "Standup", count: 2 }]));
    expect(await m.run((s) => s.onSuggestTag(text))).toBe(tag);
    expect(m.asked).toHaveLength(asks);
    if (asks) expect(m.asked[0]!.categories).toEqual(["Standup", "Work"]);
  });

  it("colours a tag for meetings and notes alike: stored quietly under its lower-case name, its notes following", async () => {
    const m = await meetings({ notes: [{ ...note("a", "Work"), color: "blue" }, note("bb", "Home")] });
    await m.run((s) => s.onTagColor(" WORK ", "green"));
    expect(m.store.map.get("tagColors")).toEqual({ work: "green" });
    expect((m.store.map.get(LOCAL_NOTES_KEY) as LocalNote[]).map((n) => [n.category, n.color])).toEqual([
      ["Work", "green"],
      ["Home", undefined],
    ]);
    expect(m.state().tagColor("work")).toEqual({ id: "green", hex: "#7fd6a8" });
    expect(m.announced.map((a) => (a.payload as { key: string }).key)).not.toContain("tagColors");
  });

  it(`sends only the first ${SUGGEST_TAG_MAX_CHARS} characters of a meeting's text`, async () => {
    const m = await meetings({ answer: () => ({ category: "Long" }) });
    const text = "a".repeat(SUGGEST_TAG_MAX_CHARS) + "b".repeat(1000);
    expect(await m.run((s) => s.onSuggestTag(text))).toBe("Long");
    expect(m.asked.map((a) => a.body)).toEqual(["a".repeat(SUGGEST_TAG_MAX_CHARS)]);
  });
});

describe("the Meetings page's settings", () => {
  it.each(["local", "hybrid", "cloud"] as const)("stores and saves the mode %s without telling anyone", async (mode) => {
    const m = await meetings();
    await m.run((s) => s.onMode(mode));
    expect(m.store.writes()).toEqual([{ op: "set", key: "meetingMode", value: mode }, { op: "save" }]);
    expect(m.announced).toEqual([]);
    expect(m.localEvents).toEqual([]);
  });

  it.each([true, false])("hands screen hints %s to the core, which stores them", async (enabled) => {
    const m = await meetings();
    await m.run((s) => s.onScreenHints(enabled));
    expect(m.coreCalls).toEqual([{ command: "meeting_screen_hints_set", enabled }]);
    expect(m.store.writes()).toEqual([]);
  });

  it("opens Zoviririz on its own page", async () => {
    const m = await meetings();
    await m.run((s) => s.onOpenZoviririz());
    expect(m.pages).toEqual(["offline"]);
  });
});

describe("the meeting to bring forward", () => {
  it.each([
    { name: "a meeting named", payload: { id: "m-1" }, focus: { id: "m-1" } },
    { name: "no id", payload: {}, focus: null },
    { name: "an id that is no text", payload: { id: 5 }, focus: null },
    { name: "an empty id", payload: { id: "" }, focus: null },
    { name: "no payload", payload: null, focus: null },
  ])("on \"open-meeting\" with $name", async ({ payload, focus }) => {
    const m = await meetings();
    await m.fire("open-meeting", payload);
    expect(m.state().focusMeeting).toEqual(focus);
    expect(m.pages).toEqual(["meetings"]);
  });

  it("asks again for the same meeting with a fresh request, from the event and from Home", async () => {
    const m = await meetings();
    await m.fire("open-meeting", { id: "m-1" });
    const first = m.state().focusMeeting;
    await m.fire("open-meeting", { id: "m-1" });
    const second = m.state().focusMeeting;
    expect(second).toEqual({ id: "m-1" });
    expect(second).not.toBe(first);

    await m.run((s) => s.openMeeting("m-1"));
    expect(m.state().focusMeeting).toEqual({ id: "m-1" });
    expect(m.state().focusMeeting).not.toBe(second);
    expect(m.pages).toEqual(["meetings", "meetings", "meetings"]);
  });
});

// @vitest-environment jsdom
import { act } from "react";
import type { Editor } from "@tiptap/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { EventHandler } from "../bridge/client";
import { ListPagesProvider } from "../shell/frame/ListPagesProvider";
import { byText, click, mount, typeInto, unmountAll } from "../testing/dom";
import { MemoryStore } from "../testing/memoryStore";
import { deferred } from "../testing/scriptedAccount";
import { HostedNotesPage } from "./HostedNotesPage";
import { LOCAL_NOTES_KEY, TAG_COLORS_KEY, type LocalNote } from "./notes";
import type { NoteMetadata } from "./noteTitle";
import { AUTOSAVE_DELAY_MS } from "./useNotes";

const older: LocalNote = { id: "old", title: "Shopping", body: "eggs", updatedAt: "2026-01-02T00:00:00.000Z" };
const newer: LocalNote = { id: "new", title: "Plan", body: "Plan the week", updatedAt: "2026-01-05T00:00:00.000Z", category: "Work", color: "blue" };

// The editor scrolls its selection into view; jsdom lays nothing out, so ranges measure as empty.
beforeAll(() => {
  const none = () => Object.assign([] as DOMRect[], { item: () => null }) as unknown as DOMRectList;
  Range.prototype.getClientRects ??= none;
  Range.prototype.getBoundingClientRect ??= () => new DOMRect();
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  vi.setSystemTime(new Date("2026-01-06T12:00:00.000Z"));
});
afterEach(() => {
  unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function settle() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

async function advance(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
  });
  await settle();
}

async function open(stored: unknown[], answer: (body: string) => Promise<NoteMetadata> = async () => ({})) {
  const store = new MemoryStore({ [LOCAL_NOTES_KEY]: stored });
  const handlers = new Map<string, Set<EventHandler<unknown>>>();
  const listen = (async (event: string, handler: EventHandler<unknown>) => {
    if (!handlers.has(event)) handlers.set(event, new Set());
    handlers.get(event)!.add(handler);
    return () => handlers.get(event)!.delete(handler);
  }) as never;
  const asked: Array<{ body: string; categories: readonly string[] }> = [];
  const focus = { window: true };
  const root = await mount(
    <ListPagesProvider
      store={store}
      refreshAccount={async () => {}}
      canSync
      emitEvent={async () => {}}
      listenEvent={listen}
      generateNoteTitle={(body, categories) => {
        asked.push({ body, categories });
        return answer(body);
      }}
    >
      <HostedNotesPage onWindowDrag={() => {}} listenEvent={listen} windowHasFocus={() => focus.window} />
    </ListPagesProvider>,
  );
  await settle();
  const editor = () => (root.querySelector(".notes-body") as (HTMLElement & { editor?: Editor }) | null)?.editor;
  const typeBody = async (markdown: string) => {
    await act(async () => {
      editor()!.commands.setContent(markdown, { contentType: "markdown", emitUpdate: true });
    });
  };
  const title = () => root.querySelector<HTMLInputElement>('input[aria-label="Title"]');
  const saveState = () => root.querySelector(".notes-save-state")?.textContent;
  const storedNotes = () => store.map.get(LOCAL_NOTES_KEY) as LocalNote[];
  const row = (text: string) => byText(root, ".notes-row .notes-row__title", text)!.closest("button")!;
  const emit = async (event: string, payload: unknown = {}) => {
    await act(async () => {
      for (const handler of handlers.get(event) ?? []) handler({ event, payload } as never);
    });
    await settle();
  };
  return { root, store, asked, focus, editor, typeBody, title, saveState, storedNotes, row, emit };
}

describe("the Notes page", () => {
  it("opens the newest note and saves a changed body 650 ms after the last keystroke", async () => {
    const odd = { id: "odd", body: 5 };
    const page = await open([older, newer, odd]);
    expect(page.title()!.value).toBe("Plan");
    expect([...page.root.querySelectorAll(".notes-group__label")].map((el) => el.textContent)).toEqual(["Yesterday", "Previous 7 days"]);

    await page.typeBody("Plan the week and the weekend");
    await advance(400);
    await page.typeBody("Plan the week and the weekend, then rest");
    expect(page.saveState()).toBe("Saving…");
    await advance(AUTOSAVE_DELAY_MS - 1);
    expect(page.store.writes()).toEqual([]);
    await advance(1);

    expect(page.store.writes().filter((w) => w.op === "save")).toHaveLength(1);
    expect(page.storedNotes()).toEqual([
      { id: "new", title: "Plan", body: "Plan the week and the weekend, then rest", updatedAt: "2026-01-06T12:00:01.050Z", category: "Work", color: "blue" },
      older,
      odd,
    ]);
    expect(page.saveState()).toBe("Saved");
  });

  it("titles a new note from its body, and asks the account once it has 8 words", async () => {
    const answer = deferred<NoteMetadata>();
    const page = await open([older], () => answer.promise);
    await click(byText(page.root, "button", "New note")!);
    expect(page.root.querySelector(".notes-row.is-unsaved")?.textContent).toContain("Not saved yet");

    await page.typeBody("## Call **Ana** about the lease");
    await advance(AUTOSAVE_DELAY_MS);
    expect(page.storedNotes()[0]).toMatchObject({ title: "Call Ana about the lease", body: "## Call **Ana** about the lease" });
    expect(page.asked).toEqual([]);

    await page.typeBody("## Call **Ana** about the lease renewal terms");
    await advance(AUTOSAVE_DELAY_MS);
    expect(page.asked).toEqual([{ body: "## Call **Ana** about the lease renewal terms", categories: [] }]);
    await page.typeBody("## Call **Ana** about the lease renewal terms today");
    await advance(AUTOSAVE_DELAY_MS);
    expect(page.asked).toHaveLength(1);

    answer.resolve({ title: "Lease renewal with Ana", category: "category: housing." });
    await settle();
    expect(page.storedNotes()[0]).toMatchObject({ title: "Lease renewal with Ana", category: "Housing", color: "yellow" });
    expect(page.title()!.value).toBe("Lease renewal with Ana");
  });

  it("keeps a typed title and asks for the rest when a short new note is left", async () => {
    const page = await open([older], async () => ({ title: "Generated", category: "Errands" }));
    await click(byText(page.root, "button", "New note")!);
    await typeInto(page.title()!, "My title");
    await page.typeBody("buy stamps");
    await click(page.row("Shopping"));
    await settle();

    expect(page.asked).toEqual([{ body: "buy stamps", categories: [] }]);
    expect(page.storedNotes().find((n) => n.body === "buy stamps")).toMatchObject({ title: "My title", category: "Errands" });
    expect(page.title()!.value).toBe("Shopping");
  });

  it("refuses to switch away from a note it could not save, and shows it", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const page = await open([older, newer]);
    await page.typeBody("Plan the week, carefully");
    page.store.failNext.set = new Error("disk full");
    await click(page.row("Shopping"));
    await settle();

    expect(page.title()!.value).toBe("Plan");
    expect(page.saveState()).toBe("Couldn’t save");
    expect(warn).toHaveBeenCalledWith("note save failed", expect.any(Error));
    expect(page.editor()!.getMarkdown()).toBe("Plan the week, carefully");

    await click(page.row("Shopping"));
    await settle();
    expect(page.title()!.value).toBe("Shopping");
    expect(page.storedNotes()[0]).toMatchObject({ id: "new", body: "Plan the week, carefully" });
  });

  it("saves a note whose body was emptied, and deletes it after asking", async () => {
    const page = await open([newer]);
    await page.typeBody("");
    await advance(AUTOSAVE_DELAY_MS);
    expect(page.storedNotes()).toEqual([{ ...newer, body: "", updatedAt: expect.any(String) }]);

    await click(page.root.querySelector('button[aria-label="Delete note"]')!);
    const dialog = document.querySelector<HTMLElement>('[role="alertdialog"]')!;
    expect(dialog.textContent).toContain("Delete “Plan”?");
    await click(byText(dialog, "button", "Delete note")!);
    await settle();
    expect(page.storedNotes()).toEqual([]);
    expect(page.root.querySelector(".notes-empty h2")?.textContent).toBe("Your notes live here");
  });

  it("never stores a new note nothing was typed into", async () => {
    const page = await open([]);
    await click(byText(page.root, "button", "New note")!);
    await page.typeBody("");
    await advance(AUTOSAVE_DELAY_MS * 2);
    await click(byText(page.root, "button", "New note")!);
    await settle();
    expect(page.store.writes()).toEqual([]);
  });

  it("starts a new note when a dictation starts, unless the window is elsewhere or the note has the focus", async () => {
    const page = await open([older]);
    page.focus.window = false;
    await page.emit("start-recording");
    expect(page.title()!.value).toBe("Shopping");

    page.focus.window = true;
    await page.emit("start-recording");
    expect(page.root.querySelector(".notes-row.is-unsaved")).not.toBeNull();

    await act(async () => page.title()!.focus());
    await page.emit("start-recording");
    expect(page.root.querySelectorAll(".notes-row.is-unsaved")).toHaveLength(1);
  });

  it("recolours a tag everywhere and remembers the colour", async () => {
    const page = await open([older, newer, { ...older, id: "w2", title: "Other", category: "work", color: "yellow" }]);
    await click(page.root.querySelector(".kit-tag-chip")!);
    await click(page.root.querySelector('[role="radio"][aria-label="#7fd6a8"]')!);
    await settle();
    expect(page.store.map.get(TAG_COLORS_KEY)).toEqual({ work: "green" });
    expect(page.storedNotes().filter((n) => n.category?.toLowerCase() === "work").map((n) => n.color)).toEqual(["green", "green"]);
  });

  it("copies the body and says so for 1,400 ms", async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const page = await open([newer]);
    await click(page.root.querySelector('button[aria-label="Copy note"]')!);
    await settle();
    expect(writeText).toHaveBeenCalledWith("Plan the week");
    expect(page.saveState()).toBe("Copied");
    await advance(1399);
    expect(page.saveState()).toBe("Copied");
    await advance(1);
    expect(page.saveState()).toBe("Saved");
  });

  it("gives a chosen tag its colour at once, and removing it clears both", async () => {
    const page = await open([newer, { ...older, category: "Home", color: "orange" }]);
    await click(byText(page.root, "button", "Change")!);
    await click(byText(page.root, '[role="option"] span', "Home")!.closest("li")!);
    await advance(AUTOSAVE_DELAY_MS);
    expect(page.storedNotes()[0]).toMatchObject({ id: "new", category: "Home", color: "orange" });

    await click(page.root.querySelector(".kit-tag-chip")!);
    await click(byText(page.root, "button", "Remove tag")!);
    await advance(AUTOSAVE_DELAY_MS);
    expect(page.storedNotes()[0]!.category).toBeUndefined();
    expect(page.storedNotes()[0]!.color).toBeUndefined();
  });
});

// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { EventHandler } from "../bridge/client";
import { ListPagesProvider } from "../shell/frame/ListPagesProvider";
import { byText, click, key, mount, typeInto, unmountAll } from "../testing/dom";
import { MemoryStore } from "../testing/memoryStore";
import { DELETE_FAILED, DISCARD_QUESTION, SAVE_FAILED } from "./CuesPage";
import { HostedCuesPage } from "./HostedCuesPage";
import { SNIPPETS_KEY, type Snippet } from "./snippets";

const address: Snippet = { id: "a", trigger: "my address", expansion: "14 Harbour Lane", updatedAt: "2026-01-03T00:00:00.000Z" };
const late: Snippet = { id: "b", trigger: "running late", expansion: "Ten minutes late", updatedAt: "2026-01-05T00:00:00.000Z" };

afterEach(unmountAll);

async function typeIntoArea(area: HTMLTextAreaElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(area, value);
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

async function open(stored: unknown[]) {
  const store = new MemoryStore({ [SNIPPETS_KEY]: stored });
  const handlers = new Map<string, Set<EventHandler<unknown>>>();
  const announced: unknown[] = [];
  const listen = (async (event: string, handler: EventHandler<unknown>) => {
    if (!handlers.has(event)) handlers.set(event, new Set());
    handlers.get(event)!.add(handler);
    return () => handlers.get(event)!.delete(handler);
  }) as never;
  const root = await mount(
    <ListPagesProvider
      store={store}
      refreshAccount={async () => {}}
      canSync
      emitEvent={async (event, payload) => void announced.push({ event, payload })}
      listenEvent={listen}
    >
      <HostedCuesPage />
    </ListPagesProvider>,
  );
  await settle();
  const q = <T extends Element = HTMLElement>(selector: string) => root.querySelector<T & HTMLElement>(selector);
  const field = (scope: string, label: string) => q<HTMLInputElement>(`${scope} [aria-label="${label}"]`)!;
  const dialog = () => document.querySelector<HTMLElement>('[role="alertdialog"]');
  const answer = async (label: string) => click(byText(dialog()!, "button", label)!);
  const rows = () => [...root.querySelectorAll("button.cues-row .cues-row__trigger")].map((el) => el.textContent);
  return { root, store, handlers, announced, q, field, dialog, answer, rows };
}

describe("the Cues page", () => {
  it("shows the cues alphabetically and saves an edited one to the front of the stored list", async () => {
    const odd = { id: "x", trigger: "kept", expansion: "as is", updatedAt: 7 };
    const page = await open([late, odd, address]);
    expect(page.rows()).toEqual(["“my address”", "“running late”"]);

    await click(byText(page.root, "button.cues-row .cues-row__trigger", "“my address”")!.closest("button")!);
    expect(document.activeElement).toBe(page.field(".cues-row.is-open", "Spoken cue"));
    await typeInto(page.field(".cues-row.is-open", "Spoken cue"), "  my home address ");
    await click(byText(page.root, ".cues-row.is-open button", "Save")!);
    await settle();

    const stored = page.store.map.get(SNIPPETS_KEY) as Array<Record<string, unknown>>;
    expect(stored.map((s) => s.trigger)).toEqual(["my home address", "running late", "kept"]);
    expect(stored[0]!.id).toBe("a");
    expect(page.rows()).toEqual(["“my home address”", "“running late”"]);
    expect(page.q(".cues-row.is-open")).toBeNull();
    expect(page.announced).toEqual([{ event: "setting-changed", payload: { key: SNIPPETS_KEY, value: stored } }]);
  });

  it.each([
    { name: "opening another row", act: "row" },
    { name: "typing into the add row", act: "type" },
  ])("$name while the open cue has changes asks first; declining keeps the changes", async ({ act: how }) => {
    const page = await open([late, address]);
    await click(byText(page.root, ".cues-row__trigger", "“my address”")!.closest("button")!);
    await typeIntoArea(page.q<HTMLTextAreaElement>('.cues-row.is-open textarea')!, "changed");

    const switchAway = async () => {
      if (how === "row") await click(byText(page.root, ".cues-row__trigger", "“running late”")!.closest("button")!);
      else await typeInto(page.field(".cues-add", "Spoken cue"), "m");
    };
    await switchAway();
    expect(page.dialog()?.querySelector("h2")?.textContent).toBe(DISCARD_QUESTION);
    await page.answer("Cancel");
    expect(page.dialog()).toBeNull();
    expect((page.field(".cues-row.is-open", "Inserted text") as unknown as HTMLTextAreaElement).value).toBe("changed");
    expect(page.field(".cues-add", "Spoken cue").value).toBe("");

    await switchAway();
    await page.answer("Discard");
    if (how === "row") expect(page.field(".cues-row.is-open", "Spoken cue").value).toBe("running late");
    else {
      expect(page.q(".cues-row.is-open")).toBeNull();
      expect(page.field(".cues-add", "Spoken cue").value).toBe("m");
    }
    expect(page.store.writes()).toEqual([]);
  });

  it("a starter fills the add row; Add waits for the text; a refused save keeps the draft and says so", async () => {
    const page = await open([]);
    await click(byText(page.root, ".cues-starter", "“my email”")!);
    expect(page.field(".cues-add", "Spoken cue").value).toBe("my email");
    expect(document.activeElement).toBe(page.field(".cues-add", "Inserted text"));
    const add = byText(page.root, ".cues-add button", "Add") as HTMLButtonElement;
    expect(add.disabled).toBe(true);

    await typeInto(page.field(".cues-add", "Inserted text"), "me@example.com");
    page.store.failNext.save = new Error("disk full");
    await click(add);
    await settle();
    expect(page.root.querySelector('[role="alert"]')?.textContent).toBe(SAVE_FAILED);
    expect(page.field(".cues-add", "Inserted text").value).toBe("me@example.com");

    await key(page.field(".cues-add", "Inserted text"), "Enter");
    await settle();
    expect(page.rows()).toEqual(["“my email”"]);
    expect(page.field(".cues-add", "Spoken cue").value).toBe("");
    expect(page.root.querySelector('[role="alert"]')).toBeNull();
  });

  it("Remove asks with the trigger, deletes, and a refused delete says so", async () => {
    const page = await open([late, address]);
    const removeOpen = async (trigger: string) => {
      await click(byText(page.root, ".cues-row__trigger", `“${trigger}”`)!.closest("button")!);
      await click(page.q(`[aria-label="Delete ${trigger}"]`)!);
      expect(page.dialog()?.querySelector("h2")?.textContent).toBe(`Delete “${trigger}”?`);
      await page.answer("Delete");
      await settle();
    };
    await removeOpen("running late");
    expect(page.rows()).toEqual(["“my address”"]);
    expect(page.store.map.get(SNIPPETS_KEY)).toEqual([address]);

    page.store.failNext.save = new Error("disk full");
    await removeOpen("my address");
    expect(page.root.querySelector('[role="alert"]')?.textContent).toBe(DELETE_FAILED);
  });

  it("takes the list another window or the sync announces, and shows the search above six cues", async () => {
    const page = await open([address]);
    expect(page.q('[aria-label="Search cues"]')).toBeNull();
    const seven = Array.from({ length: 7 }, (_, i) => ({ ...address, id: `s${i}`, trigger: `cue ${i}` }));
    await act(async () => page.handlers.get("setting-changed")!.forEach((h) => h({ event: "setting-changed", payload: { key: SNIPPETS_KEY, value: seven }, source: "tray-popover" } as never)));
    expect(page.rows()).toHaveLength(7);
    await typeInto(page.field(".cues-table__tools", "Search cues"), "zzz");
    expect(page.root.querySelector(".cues-empty")?.textContent).toBe("No matching cues. Try another search.");
  });
});

vi.stubGlobal("crypto", { ...globalThis.crypto, randomUUID: () => "00000000-0000-4000-8000-000000000001" });

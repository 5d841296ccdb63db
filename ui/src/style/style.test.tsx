// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import type { EventHandler } from "../bridge/client";
import { ListPagesProvider } from "../shell/frame/ListPagesProvider";
import { click, key, mount, unmountAll } from "../testing/dom";
import { MemoryStore } from "../testing/memoryStore";
import { HostedStylePage } from "./HostedStylePage";
import { DEFAULT_PREFERENCES, editResult, FORMATTING_KEY, normalizePreferences, STYLE_KEY, tabAfterKey } from "./preferences";
import { EDITS } from "./StylePage";

afterEach(unmountAll);

describe("stored style preferences", () => {
  it.each([
    { name: "missing", stored: undefined, expected: DEFAULT_PREFERENCES },
    { name: "an array", stored: ["casual"], expected: DEFAULT_PREFERENCES },
    { name: "a scalar", stored: "formal", expected: DEFAULT_PREFERENCES },
    {
      name: "one unknown tone",
      stored: { version: 1, personal: "shouty", work: "excited", email: "formal", other: "veryCasual", autoCleanup: "high" },
      expected: { version: 1, personal: "formal", work: "excited", email: "formal", other: "veryCasual", autoCleanup: "high" },
    },
    { name: "an old cleanup level and extra members", stored: { version: 7, autoCleanup: "off", extra: 1 }, expected: DEFAULT_PREFERENCES },
  ])("$name reads as the normalised object", ({ stored, expected }) => {
    expect(normalizePreferences(stored)).toEqual(expected);
  });

  it.each([
    ["personal", "ArrowLeft", "autoCleanup"],
    ["autoCleanup", "ArrowRight", "personal"],
    ["work", "ArrowRight", "email"],
    ["email", "Home", "personal"],
    ["work", "End", "autoCleanup"],
    ["work", "Enter", null],
  ] as const)("from %s, %s selects %s", (from, pressed, to) => {
    expect(tabAfterKey(from, pressed)).toBe(to);
  });

  it.each([
    ["none", "Um so I was thinking, uh, we could push the launch to Friday, no sorry, next week."],
    ["light", "I was thinking, we could push the launch to next week."],
    ["medium", "I think we could push the launch to next week."],
    ["high", "Let’s push the launch to next week."],
  ] as const)("cleanup %s types %s", (level, typed) => {
    expect(editResult(EDITS[level])).toBe(typed);
  });
});

describe("the Style page", () => {
  async function open(stored: Record<string, unknown>) {
    const store = new MemoryStore(stored);
    const handlers = new Map<string, Set<EventHandler<unknown>>>();
    const announced: unknown[] = [];
    const local: string[] = [];
    const onLocal = (e: Event) => local.push((e as CustomEvent<{ key: string }>).detail.key);
    window.addEventListener("sorvane-local-setting-changed", onLocal);
    const root = await mount(
      <ListPagesProvider
        store={store}
        refreshAccount={async () => {}}
        canSync
        emitEvent={async (event, payload) => void announced.push({ event, payload })}
        listenEvent={(async (event: string, handler: EventHandler<unknown>) => {
          if (!handlers.has(event)) handlers.set(event, new Set());
          handlers.get(event)!.add(handler);
          return () => handlers.get(event)!.delete(handler);
        }) as never}
      >
        <HostedStylePage />
      </ListPagesProvider>,
    );
    await act(async () => {
      for (let i = 0; i < 5; i++) await Promise.resolve();
    });
    const radio = (group: string, value: string) => root.querySelector<HTMLInputElement>(`input[name="${group}"][value="${value}"]`)!;
    const tab = (label: string) => [...root.querySelectorAll<HTMLElement>('[role="tab"]')].find((t) => t.textContent === label)!;
    const announce = (key: string, value: unknown) =>
      act(async () => handlers.get("setting-changed")!.forEach((h) => h({ event: "setting-changed", payload: { key, value }, source: "settings" } as never)));
    return { root, store, announced, local, radio, tab, announce, stop: () => window.removeEventListener("sorvane-local-setting-changed", onLocal) };
  }

  it("writes the whole normalised object on a tone or level change", async () => {
    const page = await open({ [STYLE_KEY]: { version: 1, personal: "shouty", work: "excited", autoCleanup: "off" } });
    expect(page.radio("style-personal", "formal").checked).toBe(true);
    await click(page.radio("style-personal", "veryCasual"));
    await act(async () => {});
    const whole = { version: 1, personal: "veryCasual", work: "excited", email: "casual", other: "formal", autoCleanup: "light" };
    expect(page.store.map.get(STYLE_KEY)).toEqual(whole);
    expect(page.root.querySelector("[data-typed]")?.textContent).toBe("on my way, save me a seat");

    await click(page.tab("Auto Cleanup"));
    expect(page.radio("cleanup-level", "light").checked).toBe(true);
    await click(page.radio("cleanup-level", "high"));
    await act(async () => {});
    expect(page.store.map.get(STYLE_KEY)).toEqual({ ...whole, autoCleanup: "high" });
    expect(page.announced.at(-1)).toEqual({ event: "setting-changed", payload: { key: STYLE_KEY, value: { ...whole, autoCleanup: "high" } } });
    expect(page.store.saved).toHaveLength(2);
    page.stop();
  });

  it("moves between tabs with the arrow keys, and follows changes made elsewhere", async () => {
    const page = await open({});
    await key(page.tab("Personal"), "ArrowLeft");
    expect(page.tab("Auto Cleanup").getAttribute("aria-selected")).toBe("true");
    expect(document.activeElement).toBe(page.tab("Auto Cleanup"));
    await key(page.tab("Auto Cleanup"), "ArrowRight");
    expect(document.activeElement).toBe(page.tab("Personal"));

    await page.announce(STYLE_KEY, { version: 1, personal: "excited" });
    expect(page.radio("style-personal", "excited").checked).toBe(true);
    page.stop();
  });

  it("the list switch flips the scene at once and writes autoFormatting", async () => {
    const page = await open({ [FORMATTING_KEY]: false });
    await click(page.tab("Auto Cleanup"));
    const scene = () => page.root.querySelector(".style-format__notes")!.textContent;
    expect(scene()).toBe("For the party we need a venue, invites and a cake.");
    await click(page.root.querySelector('[role="switch"]')!);
    expect(scene()).toBe("For the party we need:A venueInvitesA cake");
    await act(async () => {});
    expect(page.store.map.get(FORMATTING_KEY)).toBe(true);
    expect(page.local).toEqual([FORMATTING_KEY]);
    page.stop();
  });
});

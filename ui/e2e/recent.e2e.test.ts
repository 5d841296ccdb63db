// The recent-dictation history and the platform record in real Chromium against the real core:
// pruning at launch, listing, copying to the (simulated) pasteboard, the errors a page shows, and
// the platform attribute every page sets before its first render.
import { existsSync } from "node:fs";
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, openWindow, type WindowPage } from "./support/browser";
import { DATA_FOLDER, dataDirIn, startCore, testState, windowAddress, type Core } from "./support/core";

const HOUR_MS = 3_600_000;

function line(id: string, createdAtMs: number, text: string, extra: Record<string, unknown> = {}): string {
  return JSON.stringify({
    id,
    createdAtMs,
    owner: null,
    mode: "dictate",
    text,
    appName: "Notes",
    pasted: true,
    reason: null,
    ...extra,
  });
}

async function pageInvoke(page: Page, cmd: string, args?: Record<string, unknown>) {
  return page.evaluate(
    async ([c, a]) => {
      try {
        return { ok: true, data: await window.__sorvaneBridge!.invoke<unknown>(c as string, a as Record<string, unknown>) };
      } catch (error) {
        return { ok: false, error: String(error) };
      }
    },
    [cmd, args] as const,
  );
}

interface PasteboardDump {
  state: { changeCount: number; types: string[]; contents: Record<string, string> };
  calls: Array<Record<string, unknown>>;
}

async function pasteboard(core: Core): Promise<PasteboardDump> {
  return (await testState(core)).platform.pasteboard;
}

/** A window the core made but does not show prints no address; the state dump has it. */
async function hiddenWindowAddress(core: Core, label: string): Promise<string> {
  await core.windowUrl("main");
  return windowAddress(core, label);
}

describe("recent dictations and platform info against the core", () => {
  let core: Core | undefined;
  let browser: Browser | undefined;
  let popover: WindowPage | undefined;
  const now = Date.now();
  const recentFile = () => join(dataDirIn(core!.home), "recent.jsonl");

  beforeAll(async () => {
    const lines = [
      line("2-" + (now - 60_000), now - 60_000, "Second thought.", { mode: "translate" }),
      line("1-" + (now - 2 * HOUR_MS), now - 2 * HOUR_MS, "Dear Sam,\nsee you at five."),
      line("0-" + (now - 30 * HOUR_MS), now - 30 * HOUR_MS, "Past the retention."),
      "not a record",
    ];
    core = await startCore({
      files: { [`${DATA_FOLDER}/recent.jsonl`]: lines.join("\n") + "\n" },
    });
    browser = await launchBrowser();
    popover = await openWindow(browser, await hiddenWindowAddress(core, "tray-popover"), { debugBridge: true });
    await popover.page.waitForFunction(() => window.__sorvaneBridge !== undefined, undefined, { timeout: 15_000 });
  });

  afterAll(async () => {
    await popover?.context.close().catch(() => {});
    await browser?.close().catch(() => {});
    await core?.dispose();
  });

  it("the page marks its platform before rendering and the core answers the same record", async () => {
    const { page } = popover!;
    expect(await page.evaluate(() => document.documentElement.dataset.platform)).toBe("macos");
    const info = await pageInvoke(page, "get_platform_info");
    expect(info).toEqual({
      ok: true,
      data: {
        platform: "macos",
        displayName: "macOS",
        desktop: "linux",
        defaultHotkeys: { dictation: "Option+Space", command: "Option+Shift+Space", translate: "Control+Shift+Space" },
        capabilities: {
          advancedHotkeys: true,
          fnHotkey: true,
          richClipboard: true,
          mediaControl: true,
          taskbarVisibility: false,
        },
      },
    });
  });

  it("start-up pruned the history, and the list is newest first", async () => {
    const { page } = popover!;
    const listed = await pageInvoke(page, "recent_list");
    expect(listed.ok, JSON.stringify(listed)).toBe(true);
    const items = listed.data as Array<Record<string, unknown>>;
    expect(items.map((i) => i.text)).toEqual(["Second thought.", "Dear Sam,\nsee you at five."]);
    expect(items[0]).toEqual({
      id: "2-" + (now - 60_000),
      createdAtMs: now - 60_000,
      mode: "translate",
      text: "Second thought.",
      appName: "Notes",
      pasted: true,
      reason: null,
    });
    // The record past the retention and the broken line left the file at launch.
    const onDisk = await readFile(recentFile(), "utf8");
    expect(onDisk).not.toContain("Past the retention.");
    expect(onDisk).not.toContain("not a record");
    expect(onDisk.trimEnd().split("\n")).toHaveLength(2);
  });

  it("copy puts the text on the pasteboard as plain text; gone and refused copies say why", async () => {
    const { page } = popover!;
    const id = "1-" + (now - 2 * HOUR_MS);
    expect(await pageInvoke(page, "recent_copy", { id })).toEqual({ ok: true, data: null });
    const after = await pasteboard(core!);
    expect(after.state.types).toEqual(["public.utf8-plain-text"]);
    expect(after.state.contents["public.utf8-plain-text"]).toBe("Dear Sam,\nsee you at five.");
    expect(after.calls.map((c) => c.call)).toEqual(["clear_contents", "set_string"]);

    expect(await pageInvoke(page, "recent_copy", { id: "0-1" })).toEqual({
      ok: false,
      error: "That text is no longer available.",
    });
    // An id that is gone leaves the pasteboard alone.
    expect((await pasteboard(core!)).state.changeCount).toBe(after.state.changeCount);
    expect((await pasteboard(core!)).state.contents["public.utf8-plain-text"]).toBe("Dear Sam,\nsee you at five.");

    const refuse = await core!.control("POST", "/__test/platform", {
      facility: "pasteboard",
      refuse: ["public.utf8-plain-text"],
    });
    expect(refuse.status, refuse.body).toBeLessThan(300);
    expect(await pageInvoke(page, "recent_copy", { id })).toEqual({
      ok: false,
      error: "NSPasteboard rejected type public.utf8-plain-text",
    });
  });

  it("clear removes the file and the list is empty", async () => {
    const { page } = popover!;
    expect(await pageInvoke(page, "recent_clear")).toEqual({ ok: true, data: null });
    expect(existsSync(recentFile())).toBe(false);
    expect(await pageInvoke(page, "recent_list")).toEqual({ ok: true, data: [] });
  });
});

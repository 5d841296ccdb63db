// The shared "settings.json" in real Chromium against the real core: a window's write is set, saved
// and announced to every window and the core; a write whose save fails is announced to nobody; and
// the permission set refuses window changes a page asks for directly.
import { mkdir, readFile, rm } from "node:fs/promises";
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { SettingChange } from "../src/bridge/settings.ts";
import { launchBrowser, openWindow, type WindowPage } from "./support/browser";
import { dataDirIn, startCore, testState, windowAddress, type Core } from "./support/core";
import { coreOutput, eventually } from "./support/eventually";

declare global {
  interface Window {
    __changes?: Array<{ change: SettingChange; source: string }>;
  }
}

async function onDisk(core: Core): Promise<Record<string, unknown>> {
  return JSON.parse(await readFile(join(dataDirIn(core.home), "settings.json"), "utf8"));
}

/** Opens a window's page with its settings handle reachable, recording every announced change. */
async function openRecording(browser: Browser, url: string, view: string): Promise<WindowPage> {
  const w = await openWindow(browser, url, { debugBridge: true });
  await w.page.locator(`[data-window-view="${view}"]`).waitFor({ timeout: 15_000 });
  await w.page.evaluate(async () => {
    window.__changes = [];
    await window.__sorvaneSettings!().onChanged((change, source) => window.__changes!.push({ change, source }));
    // Frames on one socket are handled in order: once this answers, the listen is in place.
    await window.__sorvaneBridge!.invoke("plugin:app|version");
  });
  return w;
}

const changesOf = (w: WindowPage) => w.page.evaluate(() => window.__changes!);

describe("settings shared by the windows and the core", () => {
  let core: Core | undefined;
  let browser: Browser | undefined;
  let main: WindowPage | undefined;
  let popover: WindowPage | undefined;

  beforeAll(async () => {
    core = await startCore();
    browser = await launchBrowser();
    main = await openRecording(browser, await core.windowUrl("main"), "main");
    popover = await openRecording(browser, await windowAddress(core, "tray-popover"), "tray-popover");
  });

  afterAll(async () => {
    for (const w of [main, popover]) await w?.context.close().catch(() => {});
    await browser?.close().catch(() => {});
    await core?.dispose();
  });

  it("a write in one window is saved, then reaches every window and the core", async () => {
    await popover!.page.evaluate(() => window.__sorvaneSettings!().write("showInDock", false));
    // On disk by the time the write resolves.
    expect((await onDisk(core!)).showInDock).toBe(false);

    const announced = [{ change: { key: "showInDock", value: false }, source: "tray-popover" }];
    await expect.poll(() => changesOf(main!), eventually).toEqual(announced);
    // The writing window hears its own announcement too.
    await expect.poll(() => changesOf(popover!), eventually).toEqual(announced);
    // The other window reads the new value from the one shared store.
    expect(await main!.page.evaluate(() => window.__sorvaneSettings!().read("showInDock", true))).toBe(false);

    // The core applied it: from now on hiding "main" removes the Dock icon.
    await coreOutput(core!).toContain("[Settings] Taskbar visibility -> hidden");
    const closed = await core!.control("POST", "/__test/window-event", { label: "main", event: "close-requested" });
    expect(closed.status, closed.body).toBe(200);
    expect((await testState(core!)).platform.application.state.activationPolicy).toBe("accessory");
  });

  it("an appearance change made in another window restyles this one", async () => {
    const theme = () => main!.page.evaluate(() => document.documentElement.getAttribute("data-chrome-theme"));
    await expect.poll(theme, { timeout: 15_000, interval: 100 }).toBe("dark");
    await popover!.page.evaluate(() => window.__sorvaneSettings!().write("appearanceChromeTheme", "highContrast"));
    await expect.poll(theme, eventually).toBe("highContrast");
  });

  it("a write whose save fails rejects in the writing window and is announced to nobody", async () => {
    const heardBefore = [(await changesOf(main!)).length, (await changesOf(popover!)).length];
    // A folder where the save's temporary file must go: the write cannot happen (even as root).
    const blocker = join(dataDirIn(core!.home), "settings.json.tmp");
    await mkdir(join(blocker, "keep"), { recursive: true });
    try {
      const outcome = await popover!.page.evaluate(() =>
        window.__sorvaneSettings!()
          .write("language", "de")
          .then(
            () => "resolved",
            (error: unknown) => `rejected: ${error instanceof Error ? error.message : String(error)}`,
          ),
      );
      expect(outcome).toMatch(/^rejected: .+/);
      // A marker written after it, once the disk works again, shows the failed write announced nothing.
      await rm(blocker, { recursive: true, force: true });
      await popover!.page.evaluate(() => window.__sorvaneSettings!().write("spokenCommands", false));
      const marker = { change: { key: "spokenCommands", value: false }, source: "tray-popover" };
      for (const [w, count] of [
        [main!, heardBefore[0]],
        [popover!, heardBefore[1]],
      ] as const) {
        await expect.poll(async () => (await changesOf(w)).slice(count), eventually).toEqual([marker]);
      }
      // The core's lines come in order: once the marker's is there, the failed write's would be too.
      await coreOutput(core!).toContain("[Settings] Spoken Commands DISABLED");
      expect(core!.output()).not.toContain("[Settings] Language set to de");
    } finally {
      await rm(blocker, { recursive: true, force: true });
    }
  });

  it("window changes asked for directly are refused and change nothing", async () => {
    const shown = await core!.control("POST", "/__test/run-event", { event: "reopen" });
    expect(shown.status, shown.body).toBe(200);
    for (const cmd of ["plugin:window|hide", "plugin:window|close", "plugin:app|exit", "plugin:updater|check"]) {
      const outcome = await popover!.page.evaluate(
        (c) =>
          window.__sorvaneBridge!.invoke(c, { label: "main" }).then(
            () => "resolved",
            (error: unknown) => (error instanceof Error ? error.message : String(error)),
          ),
        cmd,
      );
      expect(outcome).toBe(`Command ${cmd} not allowed by ACL`);
    }
    const mainWindow = (await testState(core!)).windows.find((w) => w.label === "main");
    expect(mainWindow?.visible).toBe(true);
    expect(core!.process.exitCode).toBeNull();
  });
});

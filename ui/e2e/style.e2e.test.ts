// The Style page in real Chromium against the real core: every choice is stored whole and the
// core's reader takes it; a change made in another window moves the page's selection.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, openWindow, type WindowPage } from "./support/browser";
import { startCore, windowAddress, type Core } from "./support/core";
import { eventually, storedSetting } from "./support/eventually";
import { coreLists } from "./support/readLists";
import { startLoopbackServices, type LoopbackServices } from "./support/services";
import { servicesEnv, signedInMain } from "./support/signIn";

const shots = process.env.PAGE_SHOTS;

describe("the Style page against the core", () => {
  let services: LoopbackServices | undefined;
  let core: Core | undefined;
  let browser: Browser | undefined;
  let main: WindowPage | undefined;

  beforeAll(async () => {
    services = await startLoopbackServices();
    core = await startCore({ env: servicesEnv(services) });
    browser = await launchBrowser();
    main = await signedInMain(browser, core, services);
    await main.page.locator('[data-page-id="style"]').click();
    await main.page.locator('[data-page="style"]').waitFor({ timeout: 10_000 });
  });

  afterAll(async () => {
    await main?.context.close().catch(() => {});
    await browser?.close().catch(() => {});
    await core?.dispose();
    await services?.stop();
  });

  it("stores the whole preferences object, which the core reads", async () => {
    const { page } = main!;
    await page.getByRole("radio", { name: /Excited/ }).check();
    await storedSetting(core!, "dictationStylePreferences").toEqual({
      version: 1,
      personal: "excited",
      work: "casual",
      email: "casual",
      other: "formal",
      autoCleanup: "light",
    });
    expect(await page.locator("[data-typed]").textContent()).toBe("On my way! Save me a seat!");
    if (shots) await page.screenshot({ path: `${shots}/style-tone.png` });

    await page.getByRole("tab", { name: "Auto Cleanup" }).click();
    await page.getByRole("radio", { name: /Ready to send/ }).check();
    await expect.poll(async () => (await coreLists(core!)).style, eventually).toEqual({
      personal: "excited",
      work: "casual",
      email: "casual",
      other: "formal",
      autoCleanup: "high",
    });
    await page.getByRole("switch", { name: "Say a list, get a list" }).click();
    await storedSetting(core!, "autoFormatting").toBe(false);
    if (shots) await page.screenshot({ path: `${shots}/style-cleanup.png` });
  });

  it("follows a change made in another window", async () => {
    const popover = await openWindow(browser!, await windowAddress(core!, "tray-popover"), { debugBridge: true });
    try {
      await popover.page.locator('[data-window-view="tray-popover"]').waitFor({ timeout: 15_000 });
      await popover.page.evaluate(() =>
        window.__sorvaneSettings!().write("dictationStylePreferences", { version: 1, autoCleanup: "none" }),
      );
      await expect.poll(() => main!.page.getByRole("radio", { name: /Word for word/ }).isChecked(), eventually).toBe(true);
    } finally {
      await popover.context.close();
    }
  });
});

// The Style page in real Chromium against the real core: every choice is stored whole and the
// core's reader takes it; a change made in another window moves the page's selection.
import { describe, expect, it } from "vitest";
import { openWindow } from "./support/browser";
import { windowAddress } from "./support/core";
import { eventually, storedSetting } from "./support/eventually";
import { coreLists } from "./support/readLists";
import { signedInSuite } from "./support/signedInSuite";

const shots = process.env.PAGE_SHOTS;

describe("the Style page against the core", () => {
  const suite = signedInSuite({ page: "style" });

  it("stores the whole preferences object, which the core reads", async () => {
    const { page } = suite.main;
    await page.getByRole("radio", { name: /Excited/ }).check();
    await storedSetting(suite.core, "dictationStylePreferences").toEqual({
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
    await expect.poll(async () => (await coreLists(suite.core)).style, eventually).toEqual({
      personal: "excited",
      work: "casual",
      email: "casual",
      other: "formal",
      autoCleanup: "high",
    });
    await page.getByRole("switch", { name: "Say a list, get a list" }).click();
    await storedSetting(suite.core, "autoFormatting").toBe(false);
    if (shots) await page.screenshot({ path: `${shots}/style-cleanup.png` });
  });

  it("follows a change made in another window", async () => {
    const popover = await openWindow(suite.browser, await windowAddress(suite.core, "tray-popover"), { debugBridge: true });
    try {
      await popover.page.locator('[data-window-view="tray-popover"]').waitFor({ timeout: 15_000 });
      await popover.page.evaluate(() =>
        window.__sorvaneSettings!().write("dictationStylePreferences", { version: 1, autoCleanup: "none" }),
      );
      await expect.poll(() => suite.main.page.getByRole("radio", { name: /Word for word/ }).isChecked(), eventually).toBe(true);
    } finally {
      await popover.context.close();
    }
  });
});

// The pages as a Linux desktop shows them, in real Chromium against the real core (which reports the
// desktop "linux"): no page, Settings section or tab, nor the popover names a Mac key, place or program.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { openWindow } from "./support/browser";
import { windowAddress } from "./support/core";
import { eventually } from "./support/eventually";
import { signedInSuite } from "./support/signedInSuite";

const MAC_WORDS =
  /\bmacOS\b|\bMac\b|Finder|System Settings|System Preferences|menu bar|\bDock\b|\bNotch\b|Keychain|Accessibility|Input Monitoring|Screen & System Audio|Privacy & Security|⌘|⌥|⌃|\bOption\+|\+Option\b|\bCmd\b/g;

/** The Mac words in what the page shows, each with a little of the text around it. */
async function macWordsIn(page: Page, where: string): Promise<string[]> {
  const text = await page.locator("body").innerText();
  return [...text.matchAll(MAC_WORDS)].map((m) => `${where}: “…${text.slice(Math.max(0, m.index! - 30), m.index! + m[0].length + 30)}…”`);
}

describe("the pages on a Linux desktop", () => {
  const suite = signedInSuite();

  it("name no Mac key, place or program on any page or in any Settings section", async () => {
    const { page } = suite.main;
    const found: string[] = [];
    const pages = await page.locator("[data-page-id]").evaluateAll((els) => els.map((e) => e.getAttribute("data-page-id")!));
    expect(pages.length).toBeGreaterThan(3);
    for (const id of pages) {
      await page.locator(`[data-page-id="${id}"]`).first().click();
      await page.locator(`[data-page="${id}"]`).waitFor({ timeout: 10_000 });
      found.push(...(await macWordsIn(page, `page ${id}`)));
    }

    await page.keyboard.press("Control+Comma");
    const dialog = page.getByRole("dialog", { name: "Settings" });
    await dialog.waitFor();
    const sections = await page.locator(".settings-dialog [data-section-id]").evaluateAll((els) => [...new Set(els.map((e) => e.getAttribute("data-section-id")!))]);
    expect(sections).toContain("appearance");
    for (const id of sections) {
      await page.locator(`.settings-dialog [data-section-id="${id}"]`).first().click();
      await expect.poll(() => dialog.getAttribute("data-section"), eventually).toBe(id);
      const tabs = await dialog.getByRole("tab").allTextContents();
      if (tabs.length === 0) found.push(...(await macWordsIn(page, `Settings › ${id}`)));
      for (const tab of tabs) {
        await dialog.getByRole("tab", { name: tab, exact: true }).click();
        found.push(...(await macWordsIn(page, `Settings › ${id} › ${tab}`)));
      }
    }
    await page.locator('.settings-dialog [data-section-id="about"]').first().click();
    expect(await dialog.locator(".about__version").textContent()).toMatch(/^Version \S+ for Linux$/);
    await page.locator('.settings-dialog [data-section-id="appearance"]').first().click();
    expect(await dialog.getByRole("tab").allTextContents()).toEqual(["Window", "Pill"]);
    await page.getByRole("button", { name: "Close settings" }).click();

    expect(found).toEqual([]);
  });

  it("name none in the popover", async () => {
    const popover = await openWindow(suite.browser, await windowAddress(suite.core, "tray-popover"));
    try {
      await popover.page.locator('[data-window-view="tray-popover"] .tray-section').first().waitFor({ timeout: 15_000 });
      expect(await popover.page.locator(".tray-section").allTextContents()).toEqual(["Pill", "Sound", "Extras"]);
      expect(await macWordsIn(popover.page, "popover")).toEqual([]);
    } finally {
      await popover.context.close().catch(() => {});
    }
  });
});

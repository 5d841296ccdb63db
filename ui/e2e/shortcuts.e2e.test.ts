// The Shortcuts section of Settings in real Chromium against the real core: a new user's clashing
// default hotkey moves to a free one by itself (Settings opens there with a notice) and Undo brings
// it back for good; the three rows with their key caps; recording left Option and Space; the
// clash of the recorded keys with its "Cancel".
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { SettingChange } from "../src/bridge/settings.ts";
import { launchBrowser, type WindowPage } from "./support/browser";
import { startCore, type Core } from "./support/core";
import { coreOutput, eventually, storedSetting } from "./support/eventually";
import { startLoopbackServices, type LoopbackServices } from "./support/services";
import { stopSuite } from "./support/signedInSuite";
import { signedInMain } from "./support/signIn";

declare global {
  interface Window {
    __hotkeyChanges?: SettingChange[];
  }
}

/** A Mac with ChatGPT installed and both input-source shortcuts switched off. */
const CHATGPT_MAC = {
  facility: "system_shortcuts",
  productVersion: "15.3",
  symbolicHotKeys: { "60": { enabled: false }, "61": { enabled: false } },
  installed: ["ChatGPT.app"],
};

/** Signs in with the window already listening for "setting-changed", so the first-run switch is heard. */
function signIn(browser: Browser, core: Core, services: LoopbackServices): Promise<WindowPage> {
  return signedInMain(browser, core, services, {
    viewport: { width: 1340, height: 850 },
    beforeSignIn: async (page) => {
      await page.evaluate(async () => {
        window.__hotkeyChanges = [];
        await window.__sorvaneSettings!().onChanged((change) => void window.__hotkeyChanges!.push(change));
        await window.__sorvaneBridge!.invoke("plugin:app|version");
      });
    },
  });
}

const shotDir = process.env.SETTINGS_SHOTS;

/** Under SETTINGS_SHOTS, the window as it is now in both chrome themes, to look at. */
async function shots(page: Page, name: string) {
  if (!shotDir) return;
  for (const theme of ["dark", "highContrast"] as const) {
    await page.evaluate((t) => window.__sorvaneSettings!().write("appearanceChromeTheme", t), theme);
    await expect.poll(() => page.evaluate(() => document.documentElement.getAttribute("data-chrome-theme")), eventually).toBe(theme);
    await page.mouse.move(1, 1);
    await writeFile(join(shotDir, `shortcuts-${name}-${theme}.png`), await page.screenshot());
  }
  await page.evaluate(() => window.__sorvaneSettings!().write("appearanceChromeTheme", "dark"));
}

const dialog = (page: Page) => page.getByRole("dialog", { name: "Settings" });
const section = (page: Page) => dialog(page).locator('[data-settings-section="shortcuts"]');
const announced = (page: Page) => page.evaluate(() => window.__hotkeyChanges!.filter((c) => c.key === "hotkey"));

describe("the Shortcuts section", () => {
  let services: LoopbackServices | undefined;
  let core: Core | undefined;
  let browser: Browser | undefined;
  let main: WindowPage | undefined;

  beforeAll(async () => {
    services = await startLoopbackServices();
    core = await startCore({
      env: {
        SORVANE_ACCOUNT_BASE_URL: services.accountServiceUrl,
        SORVANE_API_BASE_URL: services.accountServiceUrl,
        SSL_CERT_FILE: services.caFile,
        // Hotkeys put into effect are debug lines.
        SORVANE_LOG_LEVEL: "debug",
      },
    });
    const sources = await core.control("POST", "/__test/platform", CHATGPT_MAC);
    expect(sources.status, sources.body).toBe(200);
    browser = await launchBrowser();
    main = await signIn(browser, core, services);
  }, 90_000);

  afterAll(() => stopSuite({ main, browser, core, services }));

  it("a fresh profile's clashing default moves to the suggestion, with a notice, in Settings at Shortcuts", async () => {
    const { page } = main!;
    await expect.poll(() => dialog(page).getAttribute("data-section"), eventually).toBe("shortcuts");
    const notice = section(page).locator('[data-shortcut-notice="dictation"]');
    await expect.poll(() => notice.innerText(), eventually).toMatch(
      /Dictation shortcut changed\s*Alt\s*Space\s*is also used by ChatGPT, so Sorvane now uses\s*Ctrl\s*Alt\s*Space\s*\./,
    );
    await storedSetting(core!, "hotkey").toBe("Control+Option+Space");
    await expect.poll(() => announced(page), eventually).toEqual([{ key: "hotkey", value: "Control+Option+Space" }]);
    await coreOutput(core!).toContain("[Settings] Hotkey updated to Ctrl+Alt+Space");
    // Nothing else clashes: no alert, the calm subtitle.
    expect(await section(page).locator("[data-shortcut-conflict]").count()).toBe(0);
    expect(await section(page).getByText("Dictate, ask the Assistant, or translate").count()).toBe(1);
    await shots(page, "notice");
  });

  it("Undo brings the old hotkey back and keeps the clash from being reported again", async () => {
    const { page } = main!;
    await section(page).getByRole("button", { name: "Undo" }).click();
    await storedSetting(core!, "hotkey").toBe("Option+Space");
    await storedSetting(core!, "dismissedHotkeyConflicts").toEqual(["dictation:Option+Space:ChatGPT"]);
    await coreOutput(core!).toContain("[Settings] Hotkey updated to Alt+Space");
    await expect.poll(() => section(page).locator("[data-shortcut-notice]").count(), eventually).toBe(0);
    expect(await section(page).locator("[data-shortcut-conflict]").count()).toBe(0);
  });

  it("shows the three rows with their key caps", async () => {
    const { page } = main!;
    const caps = (role: string) => section(page).locator(`[data-hotkey-role="${role}"] .fs-keys .fs-key`).allInnerTexts();
    await expect.poll(() => caps("dictation"), eventually).toEqual(["Alt", "Space"]);
    expect(await caps("command")).toEqual(["Alt", "Shift", "Space"]);
    expect(await caps("translate")).toEqual(["Ctrl", "Shift", "Space"]);
    for (const title of ["Dictation", "Assistant", "Translate", "Act on selected text"]) {
      expect(await section(page).locator(".kit-row__title", { hasText: new RegExp(`^${title}$`) }).count(), title).toBe(1);
    }
    // A role at its default offers no reset.
    expect(await section(page).getByRole("button", { name: /^Reset .* shortcut to default$/ }).count()).toBe(0);
  });

  it("left Option then Space records OptionLeft+Space, which the core applies; its clash can be cancelled", async () => {
    const { page } = main!;
    await section(page).getByRole("button", { name: "Change dictation shortcut" }).click();
    await expect.poll(() => section(page).getByText("Listening (up to 3 keys)…").count(), eventually).toBe(1);
    await page.keyboard.down("AltLeft");
    await page.keyboard.down("Space");
    await page.keyboard.up("Space");
    await page.keyboard.up("AltLeft");

    await storedSetting(core!, "hotkey").toBe("OptionLeft+Space");
    await expect.poll(async () => (await announced(page)).at(-1), eventually).toEqual({ key: "hotkey", value: "OptionLeft+Space" });
    await coreOutput(core!).toContain("[Settings] Hotkey updated to Left Alt+Space");
    await coreOutput(core!).toContain("Using hybrid hotkey mode for: Left Alt+Space");
    expect(await section(page).getByText("Listening (up to 3 keys)…").count()).toBe(0);

    // The same keys still belong to ChatGPT; this is a new hotkey text, so the clash shows again.
    const alert = section(page).locator('[data-shortcut-conflict="dictation"]');
    await expect.poll(() => alert.innerText(), eventually).toMatch(/Dictation shortcut conflict\s*Left Alt\s*Space\s*is also used by ChatGPT/);
    expect(await section(page).getByText("A shortcut needs your attention").count()).toBe(1);
    await shots(page, "conflict");
    const cancel = alert.getByRole("button", { name: "Cancel" });
    expect(await cancel.getAttribute("title")).toBe("Go back to Alt+Space");
    await cancel.click();
    await storedSetting(core!, "hotkey").toBe("Option+Space");
    await expect.poll(() => alert.count(), eventually).toBe(0);
  });
});

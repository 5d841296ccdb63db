// A hotkey the desktop refuses is never shown as ready, in real Chromium against the real core: the
// simulated desktop holds Ctrl+Shift+K for its window manager, the user records it as the dictation
// hotkey, and Settings, Home and the core's status say it does not work, why, and what works
// meanwhile; choosing other keys from there makes it go away.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { testState } from "./support/core";
import { coreOutput, eventually, storedSetting } from "./support/eventually";
import { signedInSuite } from "./support/signedInSuite";

const TAKEN = "ControlLeft+ShiftLeft+K";
const OPENBOX = { owner: "Openbox (ShowMenu)", shortcut: "Control+Shift+K" };

const status = (page: Page) => page.evaluate(() => window.__sorvaneBridge!.invoke("hotkey_status"));
const dialog = (page: Page) => page.getByRole("dialog", { name: "Settings" });
const section = (page: Page) => dialog(page).locator('[data-settings-section="shortcuts"]');
const inactive = (page: Page) => section(page).locator('[data-shortcut-inactive="dictation"]');
const banner = (page: Page) => page.locator('[data-hotkey-banner="dictation"]');

/** Under HOTKEY_SHOTS, the window as it is now, to look at. */
async function shot(page: Page, name: string) {
  const dir = process.env.HOTKEY_SHOTS;
  if (dir) await page.screenshot({ path: `${dir}/hotkey-${name}.png` });
}

/** Left Control, left Shift and a letter, as the Shortcuts recorder hears them. */
async function recordChord(page: Page, letter: string) {
  await expect.poll(() => section(page).getByText("Listening (up to 3 keys)…").count(), eventually).toBe(1);
  for (const key of ["Control", "Shift", letter]) await page.keyboard.down(key);
  for (const key of [letter, "Shift", "Control"]) await page.keyboard.up(key);
}

describe("a refused hotkey", () => {
  const suite = signedInSuite({ page: "home" });

  it("is named in Settings as not working, with why and what works in its place", async () => {
    const { core, main } = suite;
    const { page } = main;
    for (const control of [
      { facility: "system_shortcuts", desktopShortcuts: [OPENBOX] },
      { facility: "global_shortcuts", action: "take", shortcut: OPENBOX.shortcut, owner: "Openbox" },
    ]) {
      const answer = await core.control("POST", "/__test/platform", control);
      expect(answer.status, answer.body).toBe(200);
    }
    expect(await banner(page).count()).toBe(0);

    await page.keyboard.press("Control+Comma");
    await dialog(page).locator('[data-section-id="shortcuts"]').first().click();
    await section(page).getByRole("button", { name: "Change dictation shortcut" }).click();
    await recordChord(page, "K");
    await storedSetting(core, "hotkey").toBe(TAKEN);
    // The log names the keys as the desktop does.
    await coreOutput(core).toContain("Failed to register hybrid hotkey Left Ctrl+Left Shift+K");

    await expect.poll(() => inactive(page).innerText(), eventually).toMatch(
      /Dictation shortcut not active\s*Left Ctrl\s*Left Shift\s*K\s*does not work: taken by Openbox \(ShowMenu\)\.\s*Alt\s*Space\s*works in its place\./,
    );
    expect(await section(page).getByText("A shortcut needs your attention").count()).toBe(1);
    // The same keys as a known clash: one alert, not two.
    expect(await section(page).locator('[data-shortcut-conflict="dictation"]').count()).toBe(0);
    await shot(page, "settings");
    // The row still names the keys the user chose.
    expect(await section(page).locator('[data-hotkey-role="dictation"] .fs-keys').getAttribute("data-hotkey")).toBe(TAKEN);
    const grab = { way: "grab", desktop: "", trigger: null };
    expect(await status(page)).toEqual([
      { role: "dictation", hotkey: TAKEN, active: false, reason: "taken by Openbox (ShowMenu)", inEffect: "Option+Space", ...grab },
      { role: "command", hotkey: "Option+Shift+Space", active: true, reason: null, inEffect: "Option+Shift+Space", ...grab },
      { role: "translate", hotkey: "Control+Shift+Space", active: true, reason: null, inEffect: "Control+Shift+Space", ...grab },
    ]);
  });

  it("shows on Home, which leads back to Settings, where other keys take its place", async () => {
    const { core, main } = suite;
    const { page } = main;
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog(page).count(), eventually).toBe(0);
    await expect.poll(() => banner(page).innerText(), eventually).toMatch(
      /Your dictation shortcut is not active\.\s*Left Ctrl\s*Left Shift\s*K\s*does not work: taken by Openbox \(ShowMenu\)\.\s*Hold\s*Alt\s*Space\s*to dictate meanwhile\./,
    );
    await shot(page, "home");
    await banner(page).getByRole("button", { name: "Choose Another Shortcut" }).click();
    await expect.poll(() => dialog(page).getAttribute("data-section"), eventually).toBe("shortcuts");

    await inactive(page).getByRole("button", { name: "Choose Another Shortcut" }).click();
    await recordChord(page, "J");
    await storedSetting(core, "hotkey").toBe("ControlLeft+ShiftLeft+J");
    await expect.poll(() => inactive(page).count(), eventually).toBe(0);
    expect(((await status(page)) as Array<{ active: boolean; hotkey: string }>)[0]).toMatchObject({
      active: true,
      hotkey: "ControlLeft+ShiftLeft+J",
    });
    expect(await banner(page).count()).toBe(0);
  });
});

// On a Wayland desktop whose own shortcuts must run Sorvane's hotkey command, Home says so and leads to
// the Shortcuts page, which shows sway's lines to copy, or on GNOME adds the shortcuts with one button
// and says they work as a toggle.
describe("hotkeys the desktop's own shortcuts run", () => {
  const suite = signedInSuite({ page: "home" });
  const wayBanner = (page: Page) => page.locator("[data-hotkey-way-banner]");
  const wayPanel = (page: Page) => section(page).locator("[data-hotkey-way]");

  async function useWay(route: string, desktop: string) {
    const { core, main } = suite;
    const answer = await core.control("POST", "/__test/platform", { facility: "global_shortcuts", action: "way", route, desktop });
    expect(answer.status, answer.body).toBe(200);
    // The pages read the way when they load.
    await main.page.reload();
  }

  it("on sway: Home leads to the lines to copy, press and release both", async () => {
    const { page } = suite.main;
    await useWay("command", "sway");
    await expect.poll(() => wayBanner(page).innerText(), eventually).toMatch(
      /Add Sorvane's shortcuts to sway\.\s*On sway, Sorvane's shortcuts are bindings in your sway configuration\./,
    );
    await shot(page, "way-home");
    await wayBanner(page).getByRole("button", { name: "Set Up Shortcuts" }).click();
    await expect.poll(() => dialog(page).getAttribute("data-section"), eventually).toBe("shortcuts");
    await expect.poll(() => wayPanel(page).locator("[data-hotkey-lines]").innerText(), eventually).toContain(
      "bindsym Mod1+space exec sorvane --hotkey dictation press\nbindsym --release Mod1+space exec sorvane --hotkey dictation release",
    );
    expect(await wayPanel(page).locator("[data-hotkey-lines]").innerText()).toContain(
      "bindsym --release Mod1+Shift+space exec sorvane --hotkey command release",
    );
    await shot(page, "way-sway");
  });

  it("on GNOME: one button adds GNOME's own shortcuts, which work as a toggle", async () => {
    const { core, main } = suite;
    const { page } = main;
    await useWay("command", "gnome");
    await expect.poll(() => wayBanner(page).getAttribute("data-hotkey-way-banner"), eventually).toBe("gnome");
    await wayBanner(page).getByRole("button", { name: "Set Up Shortcuts" }).click();
    await expect.poll(() => dialog(page).getAttribute("data-section"), eventually).toBe("shortcuts");
    await expect.poll(() => wayPanel(page).innerText(), eventually).toMatch(
      /Add Sorvane's shortcuts to GNOME.*press once to start dictating and again to finish/s,
    );
    await wayPanel(page).getByRole("button", { name: "Add to GNOME's Shortcuts" }).click();
    await expect.poll(() => wayPanel(page).getByRole("button", { name: "Added to GNOME's Shortcuts" }).count(), eventually).toBe(1);
    await shot(page, "way-gnome");
    const calls = (await testState(core)).platform.global_shortcuts.calls as Array<{ call: string; bindings?: unknown }>;
    expect(calls.filter((c) => c.call === "add_command_bindings").at(-1)?.bindings).toEqual([
      { role: "dictation", keys: "<Alt>space" },
      { role: "command", keys: "<Alt><Shift>space" },
      { role: "translate", keys: "<Control><Shift>space" },
    ]);
    await useWay("grab", "");
  });
});

// The Settings modal of the signed-in main window in real Chromium against the real core:
// opening it, the rail's search, sections reached by event, switches that the core applies, the
// history cleared before its retention is announced, the window chrome, the developer log, the
// keychain-kept API key, and every section's look in both chrome themes.
import { readFile, writeFile } from "node:fs/promises";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { SettingChange } from "../src/bridge/settings.ts";
import { launchBrowser, type WindowPage } from "./support/browser";
import { DATA_FOLDER, dataDirIn, startCore, testState, type Core } from "./support/core";
import { coreOutput, eventually, storedSetting, storedSettings } from "./support/eventually";
import { differenceFromGolden } from "./support/images";
import { startLoopbackServices, type LoopbackServices } from "./support/services";
import { stopSuite } from "./support/signedInSuite";
import { signedInMain } from "./support/signIn";

declare global {
  interface Window {
    __announced?: Array<SettingChange & { recentAtAnnouncement?: number }>;
    __remembered?: unknown[];
  }
}

const goldenDir = resolve(fileURLToPath(new URL(".", import.meta.url)), "golden");
const shotDir = process.env.SETTINGS_SHOTS;
const USER_ID = "3f2b8c1d-6e4a-4b7c-9d8e-1a2b3c4d5e6f";
const SECTIONS = ["details", "general", "shortcuts", "appearance", "privacy", "system", "developer", "about"] as const;

async function signIn(browser: Browser, core: Core, services: LoopbackServices, { allowed = true } = {}): Promise<WindowPage> {
  const main = await signedInMain(browser, core, services, { allowed, viewport: { width: 1340, height: 850 } });
  const { page } = main;
  // Every announcement this window hears, with the history's length at that moment.
  await page.evaluate(async () => {
    window.__announced = [];
    await window.__sorvaneSettings!().onChanged(async (change) => {
      const entry: SettingChange & { recentAtAnnouncement?: number } = { ...change };
      window.__announced!.push(entry);
      if (change.key === "recentRetention") {
        entry.recentAtAnnouncement = ((await window.__sorvaneBridge!.invoke("recent_list")) as unknown[]).length;
      }
    });
    window.__remembered = [];
    await window.__sorvaneBridge!.listen<unknown>("dictionary-remembered", (e) => void window.__remembered!.push(e.payload));
    await window.__sorvaneBridge!.invoke("plugin:app|version");
  });
  return main;
}

function coreWithServices(services: LoopbackServices, files: Record<string, string> = {}) {
  return startCore({
    env: {
      SORVANE_ACCOUNT_BASE_URL: services.accountServiceUrl,
      SORVANE_API_BASE_URL: services.accountServiceUrl,
      SSL_CERT_FILE: services.caFile,
    },
    files,
  });
}

const dialog = (page: Page) => page.getByRole("dialog", { name: "Settings" });
const openSection = (page: Page) => dialog(page).getAttribute("data-section");
const announced = (page: Page) => page.evaluate(() => window.__announced!);

async function openFromMenu(page: Page, label: string) {
  await page.locator(".account-button").click();
  await page.getByRole("menuitem", { name: label, exact: true }).click();
}

describe("Settings for a signed-in user", () => {
  let services: LoopbackServices | undefined;
  let core: Core | undefined;
  let browser: Browser | undefined;
  let main: WindowPage | undefined;

  beforeAll(async () => {
    services = await startLoopbackServices();
    const now = Date.now();
    const recent = [
      { id: `a-${now}`, createdAtMs: now - 60_000, owner: USER_ID, mode: "dictate", text: "Kept for now.", appName: "Notes", pasted: true, reason: null },
    ];
    core = await coreWithServices(services, {
      [`${DATA_FOLDER}/recent.jsonl`]: recent.map((r) => JSON.stringify(r)).join("\n") + "\n",
    });
    browser = await launchBrowser();
    main = await signIn(browser, core, services);
  });

  afterAll(() => stopSuite({ main, browser, core, services }));

  it("Control+comma opens General; the search narrows the rail and Enter opens the first match", async () => {
    const { page } = main!;
    await page.keyboard.press("Control+Comma");
    await expect.poll(() => openSection(page), eventually).toBe("general");
    expect(await dialog(page).locator(".settings-pane__title").textContent()).toBe("General");

    const search = page.getByRole("searchbox", { name: "Search settings" });
    await search.fill("music");
    const rail = page.getByRole("navigation", { name: "Settings sections" });
    const groups = await rail.getByRole("group").evaluateAll((els) =>
      els.map((g) => ({ group: g.getAttribute("aria-label"), entries: Array.from(g.querySelectorAll("[data-section-id]"), (e) => e.textContent) })),
    );
    expect(groups).toEqual([{ group: "System", entries: ["Permissions & System"] }]);
    await search.press("Enter");
    await expect.poll(() => openSection(page), eventually).toBe("system");
    expect(await search.inputValue()).toBe("");

    // A word only the Developer section knows leaves nothing for a non-developer; About stays.
    await search.fill("pipeline");
    expect(await rail.textContent()).toContain("No settings match “pipeline”.");
    expect(await page.locator('.settings-rail__foot [data-section-id="about"]').isVisible()).toBe(true);
    // Escape empties the search first, then closes.
    await page.keyboard.press("Escape");
    expect(await search.inputValue()).toBe("");
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog(page).count(), eventually).toBe(0);
  });

  it('"open-settings" for the developer section lands a non-developer on About; without a section it reopens the last one', async () => {
    const { page } = main!;
    const sent = await core!.control("POST", "/__test/emit", { event: "open-settings", payload: { section: "developer" }, target: "main" });
    expect(sent.status, sent.body).toBe(200);
    await expect.poll(() => openSection(page), eventually).toBe("about");
    await page.getByRole("button", { name: "Close settings" }).click();
    await core!.control("POST", "/__test/emit", { event: "open-settings", payload: null, target: "main" });
    await expect.poll(() => openSection(page), eventually).toBe("about");
    await page.getByRole("button", { name: "Close settings" }).click();
  });

  it('"Show in taskbar" reaches the file, is announced, and the core hides the Dock icon', async () => {
    const { page } = main!;
    await openFromMenu(page, "Permissions & System");
    const dock = dialog(page).getByRole("switch", { name: "Show in taskbar" });
    expect(await dock.getAttribute("aria-checked")).toBe("true");
    await dock.click();
    await storedSetting(core!, "showInDock").toBe(false);
    await expect.poll(() => announced(page), eventually).toContainEqual({ key: "showInDock", value: false });
    await coreOutput(core!).toContain("[Settings] Taskbar visibility -> hidden");
    expect(await dock.getAttribute("aria-checked")).toBe("false");
  });

  it('"Recent dictations" off clears the history before the change is announced', async () => {
    const { page } = main!;
    const before = (await page.evaluate(() => window.__sorvaneBridge!.invoke("recent_list"))) as unknown[];
    expect(before).toHaveLength(1);
    await dialog(page).getByRole("button", { name: "Privacy & Data" }).click();
    await dialog(page).getByRole("combobox", { name: "Recent dictations" }).selectOption("off");
    await storedSetting(core!, "recentRetention").toBe("off");
    await expect
      .poll(async () => (await announced(page)).find((c) => c.key === "recentRetention"), eventually)
      .toEqual({ key: "recentRetention", value: "off", recentAtAnnouncement: 0 });
    const onDisk = await readFile(join(dataDirIn(core!.home), "recent.jsonl"), "utf8").catch(() => "");
    expect(onDisk).not.toContain("Kept for now.");
    expect(await dialog(page).getByRole("button", { name: "Clear" }).isDisabled()).toBe(true);
  });

  it('"dictionary-remember" adds the word once and answers "dictionary-remembered"', async () => {
    const { page } = main!;
    const ask = (requestId: string, word: string) =>
      core!.control("POST", "/__test/emit", { event: "dictionary-remember", payload: { requestId, word, spokenAs: "sore vane" }, target: "main" });
    const reply = (requestId: string) =>
      page.evaluate((id) => window.__remembered!.find((p) => (p as { requestId?: string }).requestId === id), requestId);
    expect((await ask("r-1", "  Sorvane ")).status).toBe(200);
    await expect.poll(() => reply("r-1"), eventually).toEqual({ requestId: "r-1", ok: true, listening: true });
    // The same word in other capitals refreshes the entry instead of adding one.
    await ask("r-2", "SORVANE");
    await expect.poll(() => reply("r-2"), eventually).toEqual({ requestId: "r-2", ok: true, listening: true });
    await ask("r-3", "   ");
    await expect.poll(() => reply("r-3"), eventually).toEqual({ requestId: "r-3", ok: false, listening: false });
    const stored = await storedSettings(core!);
    expect((stored.personalDictionary as Array<{ word: string; spokenAs?: string }>).map((e) => [e.word, e.spokenAs])).toEqual([["Sorvane", "sore vane"]]);
    expect(stored.rememberedDictionaryIds).toEqual([(stored.personalDictionary as Array<{ id: string }>)[0].id]);
    await expect.poll(() => announced(page), eventually).toContainEqual({ key: "personalDictionary", value: stored.personalDictionary });
  });

  it("General's choices are stored with the announcements their keys call for", async () => {
    const { page } = main!;
    await dialog(page).getByRole("button", { name: "General" }).click();
    await dialog(page).getByRole("combobox", { name: "Dictation language" }).selectOption("system");
    await dialog(page).getByRole("combobox", { name: "Translate into language" }).selectOption("fr");
    await storedSetting(core!, "language").toBe("system");
    await storedSetting(core!, "translationTargetLanguage").toBe("fr");
    await expect.poll(() => announced(page), eventually).toContainEqual({ key: "language", value: "system" });
    // The translation target is synced but never announced.
    expect((await announced(page)).some((c) => c.key === "translationTargetLanguage")).toBe(false);
    // The first signed-in load wrote the defaults back quietly.
    const stored = await storedSettings(core!);
    expect(stored).toMatchObject({
      dictationCleanupModel: "",
      asrFinalizeTimeoutMs: 3000,
      finalCleanupTimeoutMs: 4000,
      activeVisualizerStyle: "dodo",
      dodoVisualizerDefaultApplied: true,
    });
    expect(["metric", "imperial"]).toContain(stored.measurementSystem);
    const quiet = ["dictationCleanupModel", "asrFinalizeTimeoutMs", "finalCleanupTimeoutMs", "measurementSystem", "activeVisualizerStyle", "dodoVisualizerDefaultApplied"];
    expect((await announced(page)).filter((c) => quiet.includes(c.key))).toEqual([]);
    await page.getByRole("button", { name: "Close settings" }).click();
  });

  it('"Name speakers from the meeting window" is stored by the core and not announced', async () => {
    const { page } = main!;
    await openFromMenu(page, "General");
    const hints = dialog(page).getByRole("switch", { name: "Name speakers from the meeting window" });
    expect(await hints.getAttribute("aria-checked")).toBe("false");
    await hints.click();
    await storedSetting(core!, "meetingScreenHints").toBe(true);
    expect(await hints.getAttribute("aria-checked")).toBe("true");
    // And off again, which leaves the section as the looks below expect it.
    await hints.click();
    await storedSetting(core!, "meetingScreenHints").toBe(false);
    expect((await announced(page)).some((c) => c.key === "meetingScreenHints")).toBe(false);
    await page.getByRole("button", { name: "Close settings" }).click();
  });
});

describe("Settings for a developer", () => {
  let services: LoopbackServices | undefined;
  let core: Core | undefined;
  let browser: Browser | undefined;
  let main: WindowPage | undefined;

  beforeAll(async () => {
    services = await startLoopbackServices(15_000, { developer: true });
    core = await coreWithServices(services, {
      // Snapped on the first load and written back.
      [`${DATA_FOLDER}/settings.json`]: JSON.stringify({ asrFinalizeTimeoutMs: 6500, measurementSystem: "metric" }),
    });
    browser = await launchBrowser();
    main = await signIn(browser, core, services);
  });

  afterAll(() => stopSuite({ main, browser, core, services }));

  it("the Logs tab shows dev-log lines with the window's clock, restarted at every dictation", async () => {
    const { page } = main!;
    await storedSetting(core!, "asrFinalizeTimeoutMs").toBe(5000);
    await openFromMenu(page, "Developer");
    await dialog(page).getByRole("tab", { name: "Logs" }).click();
    const terminal = page.getByRole("log", { name: "Developer log" });
    expect(await terminal.textContent()).toBe("No output yet. Start a dictation to see logs here.");

    const emit = (event: string, payload: unknown) => core!.control("POST", "/__test/emit", { event, payload });
    await emit("dev-log", "[Cleanup] ✓ done in 120 ms");
    await emit("dev-log", "[ASR] ✗ finalize timed out");
    const lines = () => terminal.locator(".dev-terminal__line").allTextContents();
    await expect.poll(lines, eventually).toHaveLength(2);
    const [first, second] = await lines();
    expect(first).toMatch(/^\[\d\d:\d\d:\d\d\.\d{3}\] \[Cleanup\] ✓ done in 120 ms$/);
    expect(second).toMatch(/^\[\d\d:\d\d:\d\d\.\d{3}\] \[ASR\] ✗ finalize timed out$/);
    const colours = await terminal.locator(".dev-terminal__line").evaluateAll((els) => els.map((e) => getComputedStyle(e).color));
    expect(colours).toEqual(["rgb(0, 255, 65)", "rgb(255, 107, 107)"]);

    await emit("start-recording", { session_id: "s-1" });
    await expect.poll(lines, eventually).toEqual([expect.stringMatching(/^\[\d\d:\d\d:\d\d\.\d{3}\] ── Session started ──$/)]);
  });

  it("the Alpha Vantage key goes to the keychain on commit, never to the file or the output", async () => {
    const { page } = main!;
    await dialog(page).getByRole("tab", { name: "Commands" }).click();
    const field = dialog(page).getByLabel("Alpha Vantage API key (for stocks and symbol search, optional)");
    expect(await field.getAttribute("type")).toBe("password");
    await field.fill("AVKEY-0042");
    // Typing alone stores nothing.
    expect((await testState(core!)).platform.keychain.state.items).not.toContainEqual(expect.objectContaining({ service: "com.tenwick.sorvane.settings" }));
    await field.press("Enter");
    await expect.poll(() => page.locator("[data-secret-status]").getAttribute("data-secret-status"), eventually).toBe("stored");
    const items = (await testState(core!)).platform.keychain.state.items as Array<Record<string, unknown>>;
    expect(items.filter((i) => i.service === "com.tenwick.sorvane.settings").map((i) => i.account)).toEqual(["ALPHAVANTAGE_API_KEY"]);
    await expect.poll(() => announced(page), eventually).toContainEqual({ key: "ALPHAVANTAGE_API_KEY", value: { stored: true } });
    expect(JSON.stringify(await storedSettings(core!))).not.toContain("AVKEY-0042");
    expect(core!.output()).not.toContain("AVKEY-0042");
    expect(JSON.stringify(await announced(page))).not.toContain("AVKEY-0042");
    expect(await field.inputValue()).toBe("");
  });

  it("High Contrast restyles the page and syncs both windows' native chrome", async () => {
    const { page } = main!;
    await dialog(page).getByRole("button", { name: "Appearance" }).click();
    await dialog(page).getByRole("group", { name: "Chrome theme" }).getByRole("button", { name: "High Contrast" }).click();
    await storedSetting(core!, "appearanceChromeTheme").toBe("highContrast");
    await expect.poll(() => page.evaluate(() => document.documentElement.getAttribute("data-chrome-theme")), eventually).toBe("highContrast");
    const materials = async () => {
      const windows = (await testState(core!)).platform.visual_effects.state.windows as Record<string, Array<{ material: number }>>;
      return Object.fromEntries(["main", "tray-popover"].map((w) => [w, (windows[w] ?? []).map((v) => v.material)]));
    };
    await expect.poll(materials, eventually).toEqual({ main: [13], "tray-popover": [13] });
    await dialog(page).getByRole("group", { name: "Chrome theme" }).getByRole("button", { name: "Normal" }).click();
    await expect.poll(() => page.evaluate(() => document.documentElement.getAttribute("data-chrome-theme")), eventually).toBe("dark");
  });

  // Stills only: no caret, no transitions, the mouse away from every control.
  const STILLS = "*, *::before, *::after { transition: none !important; animation: none !important; caret-color: transparent !important; }";

  it.each(["dark", "highContrast"] as const)(
    "every section looks as it should in the %s chrome theme",
    async (theme) => {
      const { page } = main!;
      await page.addStyleTag({ content: STILLS });
      await page.evaluate((t) => window.__sorvaneSettings!().write("appearanceChromeTheme", t), theme);
      await expect.poll(() => page.evaluate(() => document.documentElement.getAttribute("data-chrome-theme")), eventually).toBe(theme);
      for (const section of SECTIONS) {
        await page.locator(`.settings-dialog [data-section-id="${section}"]`).first().click();
        await expect.poll(() => openSection(page), eventually).toBe(section);
        if (section === "developer") await dialog(page).getByRole("tab", { name: "Transcription" }).click();
        if (section === "appearance") await dialog(page).getByRole("tab", { name: "Window" }).click();
        await page.mouse.move(1, 1);
        const name = `settings-${section}-${theme}`;
        const shot = await page.screenshot();
        if (shotDir) await writeFile(join(shotDir, `${name}.png`), shot);
        const difference = await differenceFromGolden(page, shot, join(goldenDir, `${name}.png`));
        expect(difference, name).toBeLessThan(0.03);
      }
    },
    // Eight full-window shots, each compared in the page: slow on a busy machine.
    180_000,
  );
});

describe("a first start with a permission missing", () => {
  it("shows the setup screen once; a refused microphone says what to check, and Set Up Later reaches the pages", async () => {
    const services = await startLoopbackServices();
    let core: Core | undefined;
    let browser: Browser | undefined;
    try {
      core = await coreWithServices(services);
      browser = await launchBrowser();
      const main = await signIn(browser, core, services, { allowed: false });
      const { page } = main;
      const setup = page.locator("[data-permission-setup]");
      expect(await setup.locator("h1").textContent()).toBe("Let Sorvane hear you");
      // The system's prompt will be answered "don't allow".
      const refused = await core.control("POST", "/__test/platform", { facility: "permissions", microphoneAnswer: false });
      expect(refused.status, refused.body).toBe(200);
      await setup.getByRole("button", { name: "Allow Microphone…" }).click();
      // Named as this desktop (Linux) would: no System Settings pane turns it on.
      await setup.getByRole("button", { name: "Check again" }).waitFor({ timeout: 10_000 });
      expect(await setup.locator(".setup__guidance").textContent()).toBe("Connect a microphone, or check that the sound server is running, then check again.");
      const prompts = ((await testState(core)).platform.permissions.calls as Array<{ call: string }>).filter((c) => /microphone/i.test(c.call));
      expect(prompts.length).toBeGreaterThan(0);
      await setup.getByRole("button", { name: "Set Up Later" }).click();
      await page.locator('[data-window-frame="main"]').waitFor({ timeout: 10_000 });
      // Dismissed for the page's life, although the microphone is still refused.
      await page.locator('[data-page-id="dictionary"]').click();
      await page.locator('[data-page="dictionary"]').waitFor({ timeout: 10_000 });
      expect(await setup.count()).toBe(0);

      // The same watcher feeds the Permissions section, which offers the refused row's next step.
      await page.keyboard.press("Control+Comma");
      await dialog(page).locator('[data-section-id="system"]').first().click();
      await expect.poll(() => openSection(page), eventually).toBe("system");
      const section = dialog(page).locator(".kit-section", { hasText: "Permissions" }).last();
      await section.getByText("Dictation needs one more permission.").waitFor({ timeout: 10_000 });
      const microphone = section.locator('[data-permission="microphone"]');
      expect(await microphone.locator(".perm-row__guidance").textContent()).toBe(
        "Connect a microphone, or check that the sound server is running, then check again.",
      );
      await microphone.scrollIntoViewIfNeeded();
      if (shotDir) await writeFile(join(shotDir, "settings-permissions-missing.png"), await page.screenshot());
      await microphone.getByRole("button", { name: "Check again Microphone" }).click();
      // A refusal reset and a second prompt, refused again.
      await expect
        .poll(async () => ((await testState(core!)).platform.permissions.calls as Array<{ call: string }>).filter((c) => /microphone/i.test(c.call)).length, eventually)
        .toBeGreaterThan(prompts.length);
      // The row's button is busy while the prompt runs, then offered again.
      await expect.poll(() => section.getByRole("button", { name: "Check again Microphone" }).isEnabled(), eventually).toBe(true);
      await main.context.close();
    } finally {
      await browser?.close().catch(() => {});
      await core?.dispose();
      await services.stop();
    }
  });
});

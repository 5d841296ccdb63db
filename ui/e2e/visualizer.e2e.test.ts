// The Developer section's visualizer tabs in real Chromium against the real core: the style
// gallery and its stored choice, the theme editor's writes, and the microphone demo fed by
// Chromium's fake input device playing a WAV file.
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { SettingChange } from "../src/bridge/settings.ts";
import { launchBrowser, type WindowPage } from "./support/browser";
import { DATA_FOLDER, startCore, type Core } from "./support/core";
import { eventually, storedSettings, storedSetting } from "./support/eventually";
import { differenceFromGolden } from "./support/images";
import { startLoopbackServices, type LoopbackServices } from "./support/services";
import { signedInMain } from "./support/signIn";

declare global {
  interface Window {
    __vizChanges?: SettingChange[];
  }
}

const goldenDir = resolve(fileURLToPath(new URL(".", import.meta.url)), "golden");
const shotDir = process.env.VISUALIZER_SHOTS;

const CATALOGUE = ["original", "dodo", "cat", "afterglow", "pebble", "mini", "calm", "winamp-tribute-1", "winamp-tribute-2"];
const THEME_KEYS = [
  "themeIdleBg",
  "themeIdleBorderColor",
  "themeIdleBorderWidth",
  "themeIdleOpacity",
  "themeActiveBg",
  "themeActiveBorderColor",
  "themeActiveBorderWidth",
  "themeActiveOpacity",
  "themeBarColorLow",
  "themeBarColorMid",
  "themeBarColorHigh",
  "themeBubbleBg",
  "themeBubbleOpacity",
  "themeBubbleBorderWidth",
  "themeBubbleBorderColor",
  "themeBubbleTextColor",
];

/** Mono 16-bit WAV: syllable-like bursts of a 220 Hz tone, four a second, for `seconds`. */
function burstsWav(seconds: number, rate = 48_000): Buffer {
  const n = seconds * rate;
  const data = Buffer.alloc(n * 2);
  for (let i = 0; i < n; i++) {
    const t = i / rate;
    const envelope = t % 0.25 < 0.12 ? Math.sin((Math.PI * (t % 0.25)) / 0.12) : 0;
    data.writeInt16LE(Math.round(900 * envelope * Math.sin(2 * Math.PI * 220 * t)), i * 2);
  }
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write("WAVEfmt ", 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

async function openDeveloper(page: Page) {
  await page.locator(".account-button").click();
  await page.getByRole("menuitem", { name: "Developer" }).click();
  await page.getByRole("tab", { name: "Dictation pill" }).click();
  await page.locator('[data-tab="dictation-pill"]').waitFor({ timeout: 10_000 });
}

async function shoot(page: Page, name: string) {
  if (shotDir) await page.screenshot({ path: join(shotDir, `${name}.png`) });
}

describe("the visualizer tabs against the core", () => {
  let services: LoopbackServices | undefined;
  let core: Core | undefined;
  let browser: Browser | undefined;
  let main: WindowPage | undefined;
  let wavDir = "";

  beforeAll(async () => {
    wavDir = await mkdtemp(join(tmpdir(), "sorvane-e2e-wav-"));
    const wav = join(wavDir, "voice.wav");
    await writeFile(wav, burstsWav(20));
    services = await startLoopbackServices(15_000, { developer: true });
    core = await startCore({
      env: {
        SORVANE_ACCOUNT_BASE_URL: services.accountServiceUrl,
        SORVANE_API_BASE_URL: services.accountServiceUrl,
        SSL_CERT_FILE: services.caFile,
      },
      // An older build's choice, from before the "dodo" default.
      files: {
        [`${DATA_FOLDER}/settings.json`]: JSON.stringify({ activeVisualizerStyle: "cat" }),
      },
    });
    browser = await launchBrowser([
      "--use-fake-device-for-media-stream",
      "--use-fake-ui-for-media-stream",
      `--use-file-for-fake-audio-capture=${wav}`,
      "--autoplay-policy=no-user-gesture-required",
    ]);
    main = await signedInMain(browser, core, services);
    await main.page.setViewportSize({ width: 1180, height: 820 });
    await main.page.evaluate(async () => {
      window.__vizChanges = [];
      await window.__sorvaneSettings!().onChanged((change) => window.__vizChanges!.push(change));
      await window.__sorvaneBridge!.invoke("plugin:app|version");
    });
    await openDeveloper(main.page);
  });

  afterAll(async () => {
    await main?.context.close().catch(() => {});
    await browser?.close().catch(() => {});
    await core?.dispose();
    await services?.stop();
    if (wavDir) await rm(wavDir, { recursive: true, force: true });
  });

  it("the first read stores dodo once; the gallery shows nine styles in catalogue order", async () => {
    const { page } = main!;
    await storedSetting(core!, "dodoVisualizerDefaultApplied").toBe(true);
    expect((await storedSettings(core!)).activeVisualizerStyle).toBe("dodo");
    const ids = await page.locator("[data-style-id]").evaluateAll((els) => els.map((e) => e.getAttribute("data-style-id")));
    expect(ids).toEqual(CATALOGUE);
    expect(await page.locator('[data-style-id="dodo"]').getAttribute("aria-pressed")).toBe("true");
    expect(await page.locator('[data-style-id="dodo"] .viz-gallery__check').count()).toBe(1);
    await shoot(page, "dictation-pill");
  });

  it("still previews match their golden images", async () => {
    const { page } = main!;
    for (const id of CATALOGUE) {
      // The gallery fades in when the tab opens; the shot is of where the fade ends.
      const shot = await page.locator(`[data-still-preview="${id}"]`).screenshot({ animations: "disabled" });
      const difference = await differenceFromGolden(page, shot, join(goldenDir, `still-${id}.png`));
      expect(difference, id).toBeLessThan(0.03);
    }
  });

  it("choosing a style stores and announces it", async () => {
    const { page } = main!;
    await page.locator('[data-style-id="afterglow"]').click();
    await storedSetting(core!, "activeVisualizerStyle").toBe("afterglow");
    await expect.poll(() => page.evaluate(() => window.__vizChanges!), eventually).toContainEqual({ key: "activeVisualizerStyle", value: "afterglow" });
    expect(await page.locator('[data-style-id="afterglow"]').getAttribute("aria-pressed")).toBe("true");
    expect(await page.locator('[data-preview-style="afterglow"]').count()).toBe(1);
  });

  it("the theme editor writes its sixteen keys and the user's presets", async () => {
    const { page } = main!;
    await page.locator('[data-style-id="original"]').click();
    await storedSetting(core!, "activeVisualizerStyle").toBe("original");
    const card = page.getByRole("region", { name: "Original theme" });
    await card.waitFor();
    // A fresh profile starts on Sorvane Modern without the unsaved-changes dot.
    expect(await card.getByRole("combobox", { name: "Pill preset" }).inputValue()).toBe("sorvane-modern");
    expect(await card.getByRole("status", { name: "Unsaved changes" }).count()).toBe(0);

    await card.getByRole("combobox", { name: "Pill preset" }).selectOption("northern-glow");
    await storedSetting(core!, "themePresetSelectedPill").toBe("northern-glow");
    await storedSetting(core!, "themeActiveBorderColor").toBe("#22D3EE");
    expect(await storedSettings(core!)).toMatchObject({ themeIdleBg: "#0F172A", themeIdleOpacity: 0.95, themeBarColorHigh: "#F472B6" });

    // An edit of a built-in switches the menu to Custom and shows the dot.
    await card.getByRole("group", { name: "Idle background" }).getByRole("slider", { name: "Pill opacity" }).fill("50");
    await storedSetting(core!, "themeIdleOpacity").toBe(0.5);
    expect(await card.getByRole("combobox", { name: "Pill preset" }).inputValue()).toBe("custom");
    expect(await card.getByRole("status", { name: "Unsaved changes" }).count()).toBe(1);
    await card.getByRole("button", { name: "Save" }).click();
    await storedSetting(core!, "themeCustomPillPresets").toMatchObject([{ name: "Custom", theme: { idleOpacity: 0.5, idleBg: "#0F172A" } }]);

    // The active pill's background through its hex field.
    await card.getByRole("radio", { name: /Active/ }).click();
    await shoot(page, "active-state");
    const hex = card.getByRole("group", { name: "Active background" }).getByRole("textbox", { name: "Color hex" });
    await hex.selectText();
    await page.keyboard.type("#ff 0000");
    await page.keyboard.press("Enter");
    expect(await hex.inputValue()).toBe("FF0000");
    await storedSetting(core!, "themeActiveBg").toBe("#ff0000");
    await shoot(page, "original-theme");

    // The bubble: a preset, then its opacity.
    await page.getByRole("radio", { name: "Bubble" }).click();
    const bubble = page.getByRole("region", { name: "Text Bubble" });
    await bubble.getByRole("combobox", { name: "Bubble preset" }).selectOption("midnight-glass");
    await storedSetting(core!, "themeBubbleBorderWidth").toBe(1.25);
    await bubble.getByRole("slider", { name: "Opacity", exact: true }).fill("40");
    await storedSetting(core!, "themeBubbleOpacity").toBe(0.4);
    await shoot(page, "bubble-theme");

    const stored = await storedSettings(core!);
    expect(THEME_KEYS.filter((k) => !(k in stored))).toEqual([]);
    const announced = await page.evaluate(() => window.__vizChanges!.map((c) => c.key));
    expect(THEME_KEYS.filter((k) => !announced.includes(k))).toEqual([]);
  });

  it("the demo shows a moving level from the microphone", async () => {
    const { page } = main!;
    await page.getByRole("tab", { name: "Visualizer" }).click();
    await page.getByRole("combobox", { name: "Visualizer style" }).selectOption("dodo");
    await page.getByRole("button", { name: "Start microphone" }).click();
    await expect.poll(() => page.locator("[data-mic-status]").textContent(), eventually).toMatch(/^Listening · /);
    const meter = page.getByRole("meter", { name: "Microphone level" });
    const levels = new Set<string>();
    await expect
      .poll(async () => {
        levels.add((await meter.getAttribute("aria-valuenow")) ?? "0");
        return [...levels].filter((v) => Number(v) > 0.05).length;
      }, eventually)
      .toBeGreaterThan(3);
    await shoot(page, "demo-dodo");
    await page.getByRole("combobox", { name: "Visualizer style" }).selectOption("afterglow");
    await shoot(page, "demo-afterglow");
    await page.getByRole("button", { name: "Stop microphone" }).click();
    await expect.poll(() => meter.getAttribute("aria-valuenow"), eventually).toBe("0");
    expect(await page.locator("[data-mic-status]").textContent()).toBe("Microphone off");
  });
});

// Home and the menu-bar popover in real Chromium against the real core, signed in through the
// loopback account service, which holds 120 days of usage over 30 applications.
// PAGE_SHOTS=<dir> keeps a screenshot of Home with the note and dictionary widgets.
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./support/browser";
import { DATA_FOLDER, startCore, testState, windowAddress, type Core } from "./support/core";
import { eventually } from "./support/eventually";
import { differenceFromGolden } from "./support/images";
import { startLoopbackServices, type LoopbackServices } from "./support/services";
import { signInOn } from "./support/signIn";

const goldenDir = fileURLToPath(new URL("./golden", import.meta.url));
const USER = "3f2b8c1d-6e4a-4b7c-9d8e-1a2b3c4d5e6f";
const ZONE = "America/New_York";
// 3 PM on Tuesday, December 15 in New York.
const PAGE_NOW = new Date("2026-12-15T20:00:00Z");
const HOUR_MS = 3_600_000;
// 50 °F, clear, the sun setting ten minutes after the page's clock; far from expiring.
const WEATHER = {
  location: "Lisbon, Portugal",
  temperature: 50,
  high: 59,
  low: 41,
  condition: "Clear",
  code: 1000,
  isDay: true,
  sunrise: PAGE_NOW.getTime() - 8 * HOUR_MS,
  sunset: PAGE_NOW.getTime() + 600_000,
  hourly: Array.from({ length: 10 }, (_, i) => ({ time: PAGE_NOW.getTime() + (i + 1) * HOUR_MS, temperature: 50 - i, code: 1000, isDay: false })),
  expiresAt: 4_102_444_800_000,
};
// The main window's lists, as another device or an earlier session left them in the settings.
const NOTES = [
  { id: "older", title: "Standup", body: "Blocked on the review", updatedAt: "2026-12-01T15:00:00.000Z" },
  { id: "lisbon", title: "Trip to Lisbon", body: "Tram 28\nBelém\npastéis", updatedAt: "2026-12-15T14:05:00.000Z" },
];
const DICTIONARY = [
  { id: "d1", word: "Siobhán", addedAt: "2026-12-14T10:00:00.000Z", updatedAt: "2026-12-14T10:00:00.000Z" },
  { id: "d2", word: "kubectl", addedAt: "2026-10-01T10:00:00.000Z", updatedAt: "2026-10-01T10:00:00.000Z" },
  { id: "d3", word: "Niamh", addedAt: "2026-12-15T19:00:00.000Z", updatedAt: "2026-12-15T19:00:00.000Z" },
];
const DEFAULT_TITLES = ["Time saved", "Weather", "When you speak", "What you dictate", "Top apps", "Today", "Spotlight", "Where you speak"];

async function control(core: Core, path: string, body: unknown) {
  const reply = await core.control("POST", path, body);
  expect(reply.status, reply.body).toBe(200);
}

async function windowState(core: Core, label: string) {
  return (await testState(core)).windows.find((w) => w.label === label) as Record<string, unknown> | undefined;
}

describe("Home and the menu-bar popover against the core", () => {
  let services: LoopbackServices | undefined;
  let core: Core | undefined;
  let browser: Browser | undefined;
  let context: BrowserContext | undefined;
  let home: Page | undefined;

  beforeAll(async () => {
    services = await startLoopbackServices(15_000, { analytics: "120x30@2026-12-15", weather: WEATHER });
    core = await startCore({
      files: { [`${DATA_FOLDER}/settings.json`]: JSON.stringify({ measurementSystem: "metric", localNotes: NOTES, personalDictionary: DICTIONARY }) },
      env: {
        SORVANE_ACCOUNT_BASE_URL: services.accountServiceUrl,
        SORVANE_API_BASE_URL: services.accountServiceUrl,
        SSL_CERT_FILE: services.caFile,
      },
    });
    browser = await launchBrowser();
    context = await browser.newContext({ timezoneId: ZONE, viewport: { width: 1340, height: 850 }, reducedMotion: "reduce" });
    await context.clock.setFixedTime(PAGE_NOW);
    home = await context.newPage();
    await home.goto(await core.windowUrl("main"), { timeout: 20_000 });
    // The simulated microphone is allowed, or the first-run screen stands in front of Home.
    await signInOn(home, browser, core, services);
  }, 90_000);

  afterAll(async () => {
    await context?.close().catch(() => {});
    await browser?.close().catch(() => {});
    await core?.dispose();
    await services?.stop();
  });

  it("shows the eight default widgets with the figures it fetched and cached per user and zone", async () => {
    const page = home!;
    await page.locator('[data-page="home"] .home-grid[aria-busy="false"]').waitFor({ timeout: 20_000 });
    expect(await page.locator(".home__date").textContent()).toBe("TUESDAY · DECEMBER 15");
    expect(await page.locator(".home__greeting").textContent()).toMatch(/^Good afternoon/);
    expect(await page.locator("[data-widget]").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")))).toEqual(DEFAULT_TITLES);
    expect(await page.locator(".time-saved__figure").textContent()).toMatch(/^\d+h \d+m/);

    const stored = await page.evaluate(() => ({
      current: localStorage.getItem("sorvane:dodo-home:current"),
      keys: Object.keys(localStorage).filter((k) => k.startsWith("sorvane:dodo-home:v1:")),
    }));
    expect(stored.current).toBe(`sorvane:dodo-home:v1:${USER}:${ZONE}`);
    expect(stored.keys).toEqual([stored.current]);
    const cache = await page.evaluate((key) => JSON.parse(localStorage.getItem(key!)!), stored.current);
    expect(cache.through).toBe("2026-12-16T05:00:00.000Z");
    expect(cache.days.at(-1).localDate).toBe("2026-12-15");

    // The maker API's reading, through the core, in the user's units: 50 °F is 10°.
    const weather = page.locator('[data-widget="weather"]');
    await weather.locator(".weather__place").getByText("Lisbon").waitFor({ timeout: 15_000 });
    expect(await weather.locator(".weather__temp").textContent()).toBe("10°");
    expect(await weather.locator(".weather__line").textContent()).toMatch(/^Sunset at 3:10 PM/);
    const shot = await page.screenshot({ animations: "disabled" });
    expect(await differenceFromGolden(page, shot, join(goldenDir, "home.png"))).toBeLessThan(0.03);
  });

  it("keeps widget edits across a reload", async () => {
    const page = home!;
    await page.getByRole("button", { name: "Edit widgets" }).click();
    await page.getByRole("button", { name: "Remove Weather" }).click();
    await page.getByRole("complementary", { name: "Add widgets" }).getByRole("button", { name: /Speaking pace/ }).click();
    await page.getByRole("button", { name: "Done" }).click();
    const expected = ["timeSaved", "hours", "categories", "topApps", "today", "spotlight", "devices", "pace"];
    await expect
      .poll(() => page.evaluate(() => JSON.parse(localStorage.getItem("sorvane:home:widgets:v1") ?? "null")), eventually)
      .toEqual(expected);
    await page.reload();
    await page.locator('[data-page="home"] .home-grid').waitFor({ timeout: 20_000 });
    expect(await page.locator("[data-widget]").evaluateAll((els) => els.map((e) => e.getAttribute("data-widget")))).toEqual(expected);
  });

  it("opens the popover under the icon on a click, with Home's time saved", async () => {
    const popover = await context!.newPage();
    await popover.setViewportSize({ width: 280, height: 560 });
    await popover.goto(await windowAddress(core!, "tray-popover"), { timeout: 20_000 });
    await popover.getByRole("region", { name: "Time saved in the last 30 days" }).waitFor({ timeout: 15_000 });

    for (const button of ["left", "right"]) {
      await control(core!, "/__test/platform", { facility: "status_bar", action: "click", button, state: "up" });
      await expect.poll(async () => (await windowState(core!, "tray-popover"))?.visible, eventually).toBe(true);
      expect((await windowState(core!, "tray-popover"))?.focused).toBe(true);
      await control(core!, "/__test/platform", { facility: "status_bar", action: "click", button, state: "up" });
      await expect.poll(async () => (await windowState(core!, "tray-popover"))?.visible, eventually).toBe(false);
    }

    const figure = (await popover.locator(".tray-card__figure").textContent())!.replace(/\s+/g, "");
    const homeFigure = (await home!.locator(".time-saved__figure").evaluate((el) => el.firstChild?.textContent ?? ""))!.replace(/\s+/g, "");
    expect(figure).toBe(homeFigure);
    await expect.poll(async () => (await windowState(core!, "tray-popover"))?.width, eventually).toBe(280);

    const shot = await popover.locator(".tray-glass").screenshot({ animations: "disabled" });
    expect(await differenceFromGolden(popover, shot, join(goldenDir, "popover.png"))).toBeLessThan(0.03);
    await popover.close();
  });

  it("shows an application's own icon where the desktop has one, the first letter elsewhere", async () => {
    const page = home!;
    const first = page.locator(".podium__place--first");
    const name = (await first.locator(".podium__name").textContent())!;
    // A 1x1 PNG, installed on the simulated desktop under the top application's name.
    const png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
    await control(core!, "/__test/platform", { facility: "app_icons", action: "install", name, pngBase64: png });
    // The page asked before and got nothing, so it has forgotten the name: a new showing asks again.
    await page.reload();
    await page.locator('[data-page="home"] .home-grid[aria-busy="false"]').waitFor({ timeout: 20_000 });
    await expect
      .poll(() => first.locator("img.app-icon").getAttribute("src", { timeout: 1_000 }).catch(() => null), eventually)
      .toBe(`data:image/png;base64,${png}`);
    const others = page.locator(".podium__place:not(.podium__place--first) .app-icon");
    expect(await others.evaluateAll((els) => els.map((e) => e.tagName))).toEqual(["SPAN", "SPAN"]);
    const second = (await page.locator(".podium__place").first().locator(".podium__name").textContent())!;
    expect(await page.locator(".podium__place").first().locator(".app-icon").textContent()).toBe(second.trim().charAt(0).toUpperCase());
  });

  it("shows the newest note and the words learned from the settings, and opens the note on the Notes page", async () => {
    const page = home!;
    const shown = ["timeSaved", "latestNote", "wordsLearned", "topApps"];
    await page.evaluate((ids) => localStorage.setItem("sorvane:home:widgets:v1", JSON.stringify(ids)), shown);
    await page.reload();
    const note = page.locator('[data-widget="latestNote"]');
    await note.getByText("Trip to Lisbon").waitFor({ timeout: 20_000 });
    expect(await note.locator(".widget-note").textContent()).toBe("9:05 AM");
    expect(await note.locator(".latest-note__body").evaluate((el) => (el as HTMLElement).innerText)).toBe("Tram 28\nBelém\npastéis");

    const words = page.locator('[data-widget="wordsLearned"]');
    expect(await words.locator(".big-figure").textContent()).toBe("+2");
    await words.getByText("3 in your dictionary").waitFor();
    expect(await words.locator(".chip").allTextContents()).toEqual(["Niamh", "Siobhán"]);
    if (process.env.PAGE_SHOTS) await page.screenshot({ path: `${process.env.PAGE_SHOTS}/home-lists.png`, animations: "disabled" });

    await note.getByRole("button").click();
    await page.locator('main[data-page-shown="notes"]').waitFor({ timeout: 15_000 });
    await expect.poll(() => page.getByRole("textbox", { name: "Title" }).inputValue(), eventually).toBe("Trip to Lisbon");
    expect(await page.locator('.notes-row[aria-current="true"] .notes-row__title').textContent()).toBe("Trip to Lisbon");
    expect(await page.locator('[data-page-id="notes"]').getAttribute("aria-current")).toBe("page");
  });
});

describe("the popover signed out", () => {
  it("asks to sign in in the main window and sizes itself 320 wide", async () => {
    const core = await startCore();
    const browser = await launchBrowser();
    try {
      const context = await browser.newContext({ viewport: { width: 320, height: 300 } });
      const page = await context.newPage();
      await page.goto(await windowAddress(core, "tray-popover"), { timeout: 20_000 });
      await page.getByText("Open Sorvane to sign in and use panel controls.").waitFor({ timeout: 15_000 });
      expect(await page.getByText("Signed Out").count()).toBe(1);
      await expect.poll(async () => (await windowState(core, "tray-popover"))?.width, eventually).toBe(320);
    } finally {
      await browser.close().catch(() => {});
      await core.dispose();
    }
  }, 60_000);
});

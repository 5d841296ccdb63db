// The Assistant's cards in the overlay, in real Chromium against the real core: a finance chart,
// a weather report and a notice as the core hands them on (golden screenshots), and the speed test
// measuring against the test kit's loopback speed-test service throttled to about 10 Mbit/s down,
// through the page's content-security policy, with the simulated network's VPN route.
import { writeFile } from "node:fs/promises";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, openWindow, type WindowPage } from "./support/browser";
import { startCore, windowAddress, type Core } from "./support/core";
import { eventually } from "./support/eventually";
import { differenceFromGolden } from "./support/images";
import { startLoopbackServices, type LoopbackServices } from "./support/services";

const goldenDir = resolve(fileURLToPath(new URL(".", import.meta.url)), "golden");
const BOTTOM = { notch: false, notchWidth: 0, barHeight: 0, topTaken: false };
const VIEW = { width: 900, height: 720 };
/** Each direction of the speed test runs this long here (10 s in the program). */
const PHASE_MS = 3000;
const DOWN_BITS = 9.7e6;
/** Fast enough up that every connection reports its progress several times a second. */
const UP_BITS = 100e6;

let services: LoopbackServices | undefined;
let core: Core | undefined;
let browser: Browser | undefined;
let overlay: WindowPage | undefined;

async function raise(event: string, payload: unknown): Promise<void> {
  const reply = await core!.control("POST", "/__test/emit", { event, payload });
  expect(reply.status, `emit ${event}`).toBe(200);
}

async function ask(question: string, answer: Record<string, unknown>): Promise<void> {
  await raise("overlay-panic-reset", {});
  await raise("command-mode-working", { active: true, question });
  await raise("command-mode-answer", { text: "", citations: [], source_url: null, allow_follow_up: true, ...answer });
}

/** A picture once the page has settled: two shots in a row alike (bounded like every other wait). */
async function settledShot(page: Page): Promise<Buffer> {
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  const take = () => page.screenshot({ animations: "disabled", clip: { x: 0, y: 0, ...VIEW } });
  let last = await take();
  const until = Date.now() + eventually.timeout;
  for (;;) {
    const next = await take();
    if (next.equals(last)) return next;
    if (Date.now() > until) throw new Error("the overlay did not settle for its picture");
    last = next;
  }
}

async function shoot(page: Page, name: string): Promise<void> {
  const shot = await settledShot(page);
  if (process.env.OVERLAY_SHOTS) await writeFile(join(process.env.OVERLAY_SHOTS, `overlay-${name}.png`), shot);
  expect(await differenceFromGolden(page, shot, join(goldenDir, `overlay-${name}.png`)), name).toBeLessThan(0.02);
}

const AS_OF_UNIX = 1_778_767_200; // 2026-05-14 14:00 UTC
const closes = [221.1, 222.4, 220.8, 219.6, 221.9, 223.5, 224.1, 222.7, 221.3, 223.8, 225.2, 224.6, 226.1, 225.4, 223.9, 224.8, 226.7, 228.2, 227.1, 226.3, 227.9, 227.48];
const finance = {
  type: "finance_chart",
  symbol: "AAPL",
  display_name: "Apple Inc.",
  asset_class: "stock",
  provider: "yfinance",
  range_label: "1M",
  currency: "USD",
  last_price: 227.48,
  pct_change: 2.89,
  as_of_unix: AS_OF_UNIX,
  market_status: "Market closed",
  session_hint: "After hours $226.90",
  series: closes.map((c, i) => ({ t: AS_OF_UNIX - (closes.length - 1 - i) * 86_400, c })),
};
const codes = [1, 1, 2, 2, 3, 61, 61, 80, 2, 1, 0, 0];
const weather = {
  type: "weather",
  location_label: "Lyon, France",
  latitude: 45.76,
  longitude: 4.84,
  timezone: "Europe/Paris",
  provider: "open_meteo",
  attribution_url: "https://open-meteo.com/",
  temperature_unit: "celsius",
  wind_speed_unit: "kmh",
  current_temp_c: 18.4,
  apparent_temp_c: 17.2,
  current_relative_humidity_pct: 62,
  current_code: 1,
  current_summary: "Partly cloudy",
  wind_speed_kmh: 14.5,
  wind_gusts_kmh: 31,
  current_is_day: true,
  precip_probability_pct: 20,
  daily_high_c: 21.3,
  daily_low_c: 9.8,
  as_of: "2026-05-14T14:00",
  hourly_forecast: Array.from({ length: 11 }, (_, i) => ({
    time: `2026-05-14T${13 + i}:00`,
    temperature_c: 18.4 - Math.abs(i - 3) * 0.6,
    weather_code: codes[i],
  })),
  daily_forecast: [
    { date: "2026-05-14", temperature_max_c: 21.3, temperature_min_c: 9.8, weather_code: 1, uv_index_max: 6.4 },
    { date: "2026-05-15", temperature_max_c: 19.1, temperature_min_c: 11.2, weather_code: 61 },
    { date: "2026-05-16", temperature_max_c: 16.8, temperature_min_c: 10.4, weather_code: 80 },
    { date: "2026-05-17", temperature_max_c: 20.2, temperature_min_c: 8.9, weather_code: 2 },
    { date: "2026-05-18", temperature_max_c: 23.5, temperature_min_c: 11.7, weather_code: 0 },
    { date: "2026-05-19", temperature_max_c: 24.1, temperature_min_c: 13.0, weather_code: 95 },
    { date: "2026-05-20", temperature_max_c: 22.0, temperature_min_c: 12.2, weather_code: 3 },
  ],
};
const notice = {
  type: "notice",
  title: "Market data is delayed",
  body: "Prices from this exchange arrive 15 minutes late.\nThe chart catches up when the market opens.",
  severity: "warning",
};

beforeAll(async () => {
  services = await startLoopbackServices(15_000, { speedTest: { down: DOWN_BITS, up: UP_BITS } });
  core = await startCore({ env: { SORVANE_SPEED_TEST_URL: services.speedTestUrl! } });
  browser = await launchBrowser();
  overlay = await openWindow(browser, await windowAddress(core, "visualizer"), {
    context: { locale: "en-US", timezoneId: "Europe/Paris", ignoreHTTPSErrors: true, permissions: ["clipboard-read", "clipboard-write"] },
    initScript: () => {
      // Shorter directions than the program's 10 s keep the test quick.
      (window as { __SORVANE_SPEED_TEST_PHASE_MS__?: number }).__SORVANE_SPEED_TEST_PHASE_MS__ = 3000;
    },
  });
  await overlay.page.setViewportSize(VIEW);
  await overlay.page.locator('[data-window-view="overlay"]').waitFor({ timeout: 15_000 });
  await raise("account-session-changed", { signedIn: true });
  await raise("visualizer-layout", BOTTOM);
});

afterAll(async () => {
  await overlay?.context.close();
  await browser?.close();
  await core?.dispose();
  await services?.stop();
});

/** Waits for the speed test to end, and says what the page logged when it failed. */
async function finished(card: ReturnType<Page["locator"]>, bound: { timeout: number; interval: number }): Promise<void> {
  await expect.poll(() => card.getAttribute("data-phase"), bound).toMatch(/^(done|error)$/);
  expect(await card.getAttribute("data-phase"), overlay!.console.join("\n")).toBe("done");
}

describe("the Assistant's cards in the overlay", () => {
  it("draws a finance chart, a weather report and a notice as finished cards", async () => {
    const { page } = overlay!;
    await ask("How is Apple stock doing?", { cards: [finance] });
    const chart = page.locator('[data-card="finance_chart"]');
    await expect.poll(() => chart.locator("[data-time-label]").count(), eventually).toBe(7);
    expect(await chart.locator("[data-change]").getAttribute("aria-label")).toBe("Up 2.89 percent");
    await shoot(page, "finance-card");

    await ask("What's the weather in Lyon?", { cards: [{ type: "radar" }, weather] });
    const card = page.locator('[data-card="weather"]');
    await expect.poll(() => card.locator("[data-range-line]").textContent(), eventually).toBe("H 21°C  ·  L 10°C   ·   Feels 17°C");
    await shoot(page, "weather-card");

    await ask("Show me the Nikkei", { text: "The Tokyo exchange is closed for the day.", cards: [notice] });
    await expect.poll(() => page.locator('[data-card="notice"]').count(), eventually).toBe(1);
    await shoot(page, "notice-card");
  });

  it("measures the throttled connection, says it is slow, and notes a VPN on the default route", async () => {
    const { page } = overlay!;
    await ask("run a speed test", { cards: [{ type: "speed_test" }] });
    const card = page.locator('[data-card="speed_test"]');
    const slow = { timeout: 4 * PHASE_MS + 8000, interval: 100 };
    await finished(card, slow);
    const down = Number(await card.locator('[data-dial="Mbps down"] [data-dial-value]').textContent());
    expect(down).toBeGreaterThan(9.2);
    expect(down).toBeLessThanOrEqual(10);
    expect(await card.locator("[data-verdict] strong").textContent()).toBe("Slow.");
    // Its figures change from run to run: a picture to look at, not a golden one.
    if (process.env.OVERLAY_SHOTS) await writeFile(join(process.env.OVERLAY_SHOTS, "overlay-speed-test-card.png"), await page.screenshot({ clip: { x: 0, y: 0, ...VIEW } }));
    expect(await card.locator("[data-vpn-note]").count()).toBe(0);
    expect(await card.locator('[data-fact="ISP"] dd').textContent()).toBe("Example Fiber");
    expect(await card.locator('[data-fact="From"] dd').textContent()).toBe("San Jose, CA 🇺🇸");
    expect(await page.locator("[data-ip-button]").textContent()).toBe("Your IP 203.0.113.7");
    // No question heading and no text: the card alone; Copy copies the result sentence.
    expect(await page.locator(".answer-question, .answer-md").count()).toBe(0);
    await page.getByRole("button", { name: "Copy", exact: true }).click();
    const sentence = await page.evaluate(() => navigator.clipboard.readText());
    expect(sentence).toMatch(/^Internet Speed Test: \d+\.\d Mbps down, \d+ Mbps up, \d+ ms ping, \d+ ms jitter\. ISP: Example Fiber\. Server: Frankfurt\.$/);

    const vpn = await core!.control("POST", "/__test/platform", { facility: "network", defaultRouteInterface: "wg0" });
    expect(vpn.status, vpn.body).toBe(200);
    await card.getByRole("button", { name: "Run again" }).click();
    await expect.poll(() => card.getAttribute("data-phase"), eventually).not.toBe("done");
    await finished(card, slow);
    expect(await card.locator("[data-vpn-note]").textContent()).toBe("Measured through your VPN. Your normal connection may be faster.");
    await page.getByRole("button", { name: "Copy", exact: true }).click();
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText()), eventually).toMatch(/ Measured through a VPN\.$/);
    expect(overlay!.console.filter((line) => /Content Security Policy|Refused to connect/i.test(line))).toEqual([]);
  });
});

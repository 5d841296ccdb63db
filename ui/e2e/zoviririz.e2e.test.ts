// The Zoviririz page against the real core, its engine and a loopback download host serving the
// test kit's small catalogue (the model-server stand-in as the runtime): "Get Clear and turn on"
// downloads, verifies, installs, loads and checks Clear to "ready" through the page's setup
// steps, and the sidebar's switch turns it off again. Golden screenshots of the page at rest,
// while downloading and when ready.
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { windowAddress } from "./support/core";
import { eventually } from "./support/eventually";
import { differenceFromGolden } from "./support/images";
import { signedInSuite } from "./support/signedInSuite";

const goldenDir = fileURLToPath(new URL("./golden", import.meta.url));
// The file whose download waits until the test lets it go: Clear's projector, its last.
const HELD = "projector-large";
// Setup runs real processes on a loaded machine: generous bounds.
const SETUP = { timeout: 60_000, interval: 100 } as const;

type Status = { phase: string; dictation: boolean; installed: string | null; downloadedBytes: number; downloadBytes: number; memoryBytes: number };

const engineStatus = (page: Page) => page.evaluate(() => window.__sorvaneBridge!.invoke<Status>("offline_status"));

async function shot(page: Page, name: string) {
  // The whole page in one picture: its content scrolls inside, so the window grows to fit it.
  const height = await page.locator(".zov-page__scroll").evaluate((el) => el.scrollHeight);
  await page.setViewportSize({ width: 1200, height: Math.max(800, height) });
  const image = await page.screenshot({ animations: "disabled", caret: "hide" });
  await page.setViewportSize({ width: 1200, height: 800 });
  expect(await differenceFromGolden(page, image, join(goldenDir, name))).toBeLessThan(0.03);
}

describe("the Zoviririz page", () => {
  const suite = signedInSuite({ page: "offline", services: { models: { hold: HELD } } });

  it("the popover's row says how Zoviririz is and shows its page in the main window", async () => {
    const { page, context } = suite.main;
    await page.locator('[data-page-id="home"]').click();
    const popover = await context.newPage();
    try {
      await popover.setViewportSize({ width: 280, height: 700 });
      await popover.goto(await windowAddress(suite.core, "tray-popover"), { timeout: 20_000 });
      const title = popover.getByRole("button", { name: "Sorvane Zoviririz" });
      await expect.poll(() => title.getAttribute("title"), eventually).toBe("Off. Open Zoviririz settings.");
      const popoverSwitch = popover.getByRole("switch", { name: "Sorvane Zoviririz" });
      expect(await popoverSwitch.isDisabled()).toBe(true);
      await title.click();
      await page.locator('main[data-page-shown="offline"]').waitFor({ timeout: 15_000 });
    } finally {
      await popover.close();
    }
  });

  it("sets up Clear from “Get Clear and turn on” to ready, and the sidebar's switch turns it off", async () => {
    const { page } = suite.main;
    const view = page.locator('[data-page="offline"]');
    const sidebarSwitch = page.locator('[data-page-entry="offline"] [role="switch"]');

    // At rest: the simulated computer can run every option; nothing is on it yet.
    await view.getByText("This computer can run all four").waitFor({ timeout: 15_000 });
    expect(await view.locator("[data-zoviririz-badge]").textContent()).toBe("Off");
    expect(await sidebarSwitch.isDisabled()).toBe(true);
    expect(await sidebarSwitch.getAttribute("title")).toBe("Finish setup in Zoviririz settings first");
    expect(await view.getByRole("radio", { checked: true }).textContent()).toContain("Clear");
    await shot(page, "zoviririz-rest.png");

    // The knob follows a drag to Polished; the arrow keys bring it back to Clear.
    const stop = (name: string) => view.getByRole("radio", { name: new RegExp(`^${name}`) });
    const from = (await stop("Clear").boundingBox())!;
    const to = (await stop("Polished").boundingBox())!;
    await page.mouse.move(from.x + from.width / 2, from.y + 8);
    await page.mouse.down();
    await page.mouse.move(to.x + to.width / 2, to.y + 8, { steps: 8 });
    await page.mouse.up();
    await expect.poll(() => stop("Polished").getAttribute("aria-checked"), eventually).toBe("true");
    expect(await view.getByRole("button", { name: "Get Polished and turn on" }).isVisible()).toBe(true);
    await stop("Polished").press("ArrowLeft");
    await stop("Natural").press("ArrowDown");
    await expect.poll(() => stop("Clear").getAttribute("aria-checked"), eventually).toBe("true");
    expect(await stop("Clear").evaluate((el) => el === document.activeElement)).toBe(true);

    // The labels the setup panel shows, in the order it shows them.
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { setupLabels: string[] }).setupLabels = seen;
      const note = () => {
        const label = document.querySelector(".zov-setup__head [role='status']")?.textContent;
        if (label && seen.at(-1) !== label) seen.push(label);
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await view.getByRole("button", { name: "Get Clear and turn on" }).click();

    // Downloading, held on the last file: everything before it is in.
    const manifest = JSON.parse(await readFile(join(suite.services.modelsDir!, "manifest.json"), "utf8")) as Array<{ id: string; bytes: number }>;
    const held = manifest.find((f) => f.id === HELD)!.bytes;
    await expect
      .poll(async () => {
        const s = await engineStatus(page);
        return s.phase === "downloading" && s.downloadBytes > 0 && s.downloadedBytes === s.downloadBytes - held;
      }, SETUP)
      .toBe(true);
    const bar = view.getByRole("progressbar", { name: "AI models download" });
    await expect.poll(() => bar.getAttribute("aria-valuetext"), eventually).toMatch(/^Downloading AI models\. \d+ MB of \d+ MB$/);
    expect(await view.locator(".zov-setup__head strong").textContent()).toMatch(/^\d+% downloaded$/);
    expect(await view.getByRole("button", { name: "Pause" }).isVisible()).toBe(true);
    expect(await page.locator('[data-page-entry="offline"] [role="status"]').getAttribute("aria-label")).toBe("Downloading AI models");
    await shot(page, "zoviririz-downloading.png");

    suite.services.releaseDownloads();
    await expect.poll(async () => (await engineStatus(page)).phase, SETUP).toBe("ready");
    await view.getByText("Clear is on. Turn it off with the Zoviririz switch in the sidebar.").waitFor({ timeout: 15_000 });
    expect(await view.locator("[data-zoviririz-badge]").textContent()).toBe("On");
    expect(await view.getByText("Already on your computer").isVisible()).toBe(true);
    // The memory in use is its model servers' resident memory, as the system reports it (set from outside).
    const reply = await suite.core.control("POST", "/__test/platform", { facility: "system_info", residentBytes: 700 * 2 ** 20 });
    expect(reply.status).toBe(200);
    await expect.poll(async () => (await engineStatus(page)).memoryBytes, eventually).toBeGreaterThan(0);
    expect((await engineStatus(page)).memoryBytes % (700 * 2 ** 20)).toBe(0);
    const labels = await page.evaluate(() => (window as unknown as { setupLabels: string[] }).setupLabels);
    // Each file is verified after its download, so the first step's two labels alternate; the steps only go forward.
    const steps: Record<string, number> = {
      "Downloading AI models": 0,
      "Verifying AI files": 0,
      "Installing AI files": 1,
      "Loading local AI": 2,
      "Checking performance": 3,
    };
    expect(labels).toContain("Downloading AI models");
    const stepsSeen = labels.map((label) => steps[label]);
    expect(stepsSeen.every((step) => step !== undefined)).toBe(true);
    expect(stepsSeen).toEqual([...stepsSeen].sort((x, y) => x - y));
    // Which later steps paint depends on how fast the machine checks and starts the pack (a fast one goes from
    // the last verification straight to ready), so only their order is asserted.
    expect(await sidebarSwitch.getAttribute("aria-checked")).toBe("true");
    expect(await sidebarSwitch.getAttribute("title")).toBe("Turn Zoviririz off");
    await shot(page, "zoviririz-ready.png");

    // The sidebar's switch turns it off; Clear stays on the computer, ready to turn on again.
    await sidebarSwitch.click();
    await expect.poll(async () => (await engineStatus(page)).dictation, SETUP).toBe(false);
    await expect.poll(() => sidebarSwitch.getAttribute("aria-checked"), eventually).toBe("false");
    expect(await sidebarSwitch.getAttribute("title")).toBe("Turn Zoviririz on");
    await view.getByRole("button", { name: "Turn on Clear" }).waitFor({ timeout: 15_000 });
    expect(await view.locator("[data-zoviririz-badge]").textContent()).toBe("Off");
  }, 180_000);
});

describe("the Zoviririz page on a computer with 12 GB of memory", () => {
  const suite = signedInSuite({
    page: "offline",
    services: { models: {} },
    beforeSignIn: async (core) => {
      const memory = { facility: "system_info", totalMemoryBytes: 12 * 2 ** 30, availableMemoryBytes: 6 * 2 ** 30 };
      const reply = await core.control("POST", "/__test/platform", memory);
      expect(reply.status, reply.body).toBe(200);
    },
  });

  it("locks the options it cannot run, and a locked one chosen says so instead of offering a download", async () => {
    const view = suite.main.page.locator('[data-page="offline"]');
    await view.getByText("This computer can run Quick and Clear").waitFor({ timeout: 15_000 });
    for (const name of ["Natural", "Polished"]) {
      expect(await view.getByRole("radio", { name: new RegExp(`^${name}`) }).textContent()).toContain("Needs more power");
    }
    await view.getByRole("radio", { name: /^Polished/ }).click();
    await view.getByText("Your computer doesn’t have enough power for Polished. Pick a smaller one to use Zoviririz.").waitFor({ timeout: 5_000 });
    expect(await view.getByRole("button", { name: /and turn on$/ }).count()).toBe(0);
  });
});

// The front end's frame in real Chromium against the real core: window routing, the sign-in
// gate's first screens, the appearance a page applies, and the usage log two windows write.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, openWindow, type WindowPage } from "./support/browser";
import { DATA_FOLDER, allowPermissions, startCore, testState, windowAddress, type Core } from "./support/core";
import { coreOutput, eventually, storedSetting, storedSettings } from "./support/eventually";
import { startLoopbackServices } from "./support/services";

declare global {
  interface Window {
    __gateScreens?: string[];
  }
}

/** Records every screen of the sign-in gate in the order the page showed them. */
function recordGateScreens() {
  window.__gateScreens = [];
  new MutationObserver(() => {
    const shown = document.querySelector("[data-gate-screen]")?.getAttribute("data-gate-screen");
    const seen = window.__gateScreens!;
    if (shown && seen[seen.length - 1] !== shown) seen.push(shown);
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-gate-screen"] });
}

const APPEARANCE_PROPERTIES = [
  "--window-chrome-tint-r",
  "--window-chrome-tint-g",
  "--window-chrome-tint-b",
  "--windows-glass-tint-r",
  "--windows-glass-tint-g",
  "--windows-glass-tint-b",
  "--window-chrome-tint-opacity",
  "--accent-r",
  "--accent-g",
  "--accent-b",
  "--window-chrome-transparency",
];

/** The appearance the page put on its root element, once it has put one there. */
async function appliedAppearance(page: Page) {
  await page.waitForFunction(() => document.documentElement.style.getPropertyValue("--accent-r") !== "", undefined, { timeout: 15_000 });
  return page.evaluate((names) => {
    const root = document.documentElement;
    return {
      theme: root.getAttribute("data-chrome-theme"),
      tint: root.getAttribute("data-chrome-tint"),
      properties: Object.fromEntries(names.map((n) => [n, root.style.getPropertyValue(n)])),
    };
  }, APPEARANCE_PROPERTIES);
}

describe("the front end's frame against the core", () => {
  let core: Core | undefined;
  let browser: Browser | undefined;
  const opened: WindowPage[] = [];

  beforeAll(async () => {
    core = await startCore();
    browser = await launchBrowser();
  });

  afterAll(async () => {
    for (const w of opened) await w.context.close().catch(() => {});
    await browser?.close().catch(() => {});
    await core?.dispose();
  });

  it('"main" shows the loading card, then the sign-in screen', async () => {
    const main = await openWindow(browser!, await core!.windowUrl("main"), { initScript: recordGateScreens });
    opened.push(main);
    const { page } = main;
    await page.locator('[data-gate-screen="signIn"]').waitFor({ timeout: 15_000 });
    expect(await page.evaluate(() => window.__gateScreens)).toEqual(["loading", "signIn"]);
    expect(await page.locator("h1").textContent()).toBe("Sign In");
    expect(await page.getByRole("button", { name: "Continue with Google" }).isVisible()).toBe(true);
    expect(await page.getByRole("button", { name: "Continue with Apple" }).isVisible()).toBe(true);
    expect(main.console.filter((line) => /content security policy/i.test(line))).toEqual([]);
  });

  it("every other window label mounts its own root; an unknown label gets the gate", async () => {
    const origin = await core!.origin();
    const addresses: Record<string, string> = {
      visualizer: await windowAddress(core!, "visualizer"),
      "tray-popover": await windowAddress(core!, "tray-popover"),
      // Created by the core only when needed: the page alone decides the view by the label.
      "permission-guide": `${origin}/index.html?label=permission-guide`,
      recorder: `${origin}/index.html?label=recorder`,
      mistyped: `${origin}/index.html?label=Main`,
    };
    const expected: Record<string, string> = {
      visualizer: "overlay",
      "tray-popover": "tray-popover",
      "permission-guide": "permission-guide",
      recorder: "recorder",
      mistyped: "main",
    };
    const shown: Record<string, string | null> = {};
    for (const [label, url] of Object.entries(addresses)) {
      const w = await openWindow(browser!, url);
      const view = w.page.locator("[data-window-view]");
      await view.waitFor({ timeout: 15_000 });
      shown[label] = await view.getAttribute("data-window-view");
      if (label === "mistyped") await w.page.locator('[data-gate-screen="signIn"]').waitFor({ timeout: 15_000 });
      await w.context.close();
    }
    expect(shown).toEqual(expected);
  });

  it("the pill's page loads afresh when the computer wakes", async () => {
    const pill = await openWindow(browser!, await windowAddress(core!, "visualizer"));
    opened.push(pill);
    const { page } = pill;
    await page.locator('[data-window-view="overlay"]').waitFor({ timeout: 15_000 });
    // The page listens for the core's reload once its socket is open.
    await expect.poll(() => pill.frames.received.some((f) => (f as { kind?: string }).kind === "hello"), eventually).toBe(true);
    await page.evaluate(() => {
      (window as unknown as { __beforeWake?: boolean }).__beforeWake = true;
    });
    const woke = await core!.control("POST", "/__test/platform", { facility: "wake", action: "wake" });
    expect(woke.status).toBe(200);
    await expect
      .poll(async () => {
        const fresh = await page.evaluate(() => (window as unknown as { __beforeWake?: boolean }).__beforeWake === undefined).catch(() => false);
        return fresh && (await page.locator('[data-window-view="overlay"]').count()) === 1;
      }, eventually)
      .toBe(true);
    const state = await testState(core!);
    expect((state.windows.find((w) => w.label === "visualizer") as { reloads?: number } | undefined)?.reloads).toBe(1);
  });

  it("an empty store gives the default appearance", async () => {
    const main = await openWindow(browser!, await core!.windowUrl("main"));
    opened.push(main);
    expect(await appliedAppearance(main.page)).toEqual({
      theme: "dark",
      tint: null,
      properties: {
        "--window-chrome-tint-r": "101",
        "--window-chrome-tint-g": "80",
        "--window-chrome-tint-b": "255",
        "--windows-glass-tint-r": "71",
        "--windows-glass-tint-g": "56",
        "--windows-glass-tint-b": "179",
        "--window-chrome-tint-opacity": "0.25",
        "--accent-r": "101",
        "--accent-g": "80",
        "--accent-b": "255",
        "--window-chrome-transparency": "1",
      },
    });
    // The style sheet turns the properties into the tint layer the window draws.
    const layer = await main.page.evaluate(() => getComputedStyle(document.querySelector(".window-main")!, "::before").backgroundColor);
    expect(layer).toBe("rgba(101, 80, 255, 0.15)");
  });

  it('one "usage-session-complete" gives one usage-log entry although two windows append it', async () => {
    const writers: WindowPage[] = [];
    for (let i = 0; i < 2; i++) {
      // Each page load spends its address: one fresh address per page.
      const w = await openWindow(browser!, await windowAddress(core!, "visualizer"), { debugBridge: true });
      opened.push(w);
      writers.push(w);
      await w.page.locator('[data-window-view="overlay"]').waitFor({ timeout: 15_000 });
      // Frames on one socket are handled in order: once this answers, the page's listen is in place.
      await w.page.evaluate(() => window.__sorvaneBridge!.invoke("plugin:app|version"));
    }

    const payload = { session_id: 41, ts: Date.now(), words: 12, duration_ms: 3456, app_name: "Notes", schema_version: 2 };
    const raised = await core!.control("POST", "/__test/emit", { event: "usage-session-complete", payload, target: null });
    expect(raised.status, raised.body).toBeLessThan(300);

    const sessions = async () => (((await storedSettings(core!)).usageLog as Array<{ sessionId: number }> | undefined) ?? []).map((e) => e.sessionId);
    await expect.poll(sessions, eventually).toEqual([41]);
    expect((await storedSettings(core!)).usageLog).toEqual([
      { ts: payload.ts, words: 12, durationMs: 3456, app: "Notes", sessionId: 41, platform: "macos", schemaVersion: 2 },
    ]);

    // The same session reported again, then a new one: both windows now find 41 stored and
    // must not add it twice.
    const again = await core!.control("POST", "/__test/emit", { event: "usage-session-complete", payload, target: null });
    expect(again.status, again.body).toBeLessThan(300);
    const next = { ...payload, session_id: 42, ts: payload.ts + 1 };
    const raisedNext = await core!.control("POST", "/__test/emit", { event: "usage-session-complete", payload: next, target: null });
    expect(raisedNext.status, raisedNext.body).toBeLessThan(300);
    await expect.poll(sessions, eventually).toContain(42);
    // Give the slower window's appends their turn before the last look.
    await new Promise((resolve) => setTimeout(resolve, 500));
    expect(await sessions()).toEqual([41, 42]);
    for (const w of writers) {
      const log = await w.page.evaluate(async () => {
        const bridge = window.__sorvaneBridge!;
        const rid = await bridge.invoke<number>("plugin:store|load", { path: "settings.json" });
        return bridge.invoke<{ value: Array<{ sessionId: number }> }>("plugin:store|get", { rid, key: "usageLog" });
      });
      expect(log.value.map((e) => e.sessionId)).toEqual([41, 42]);
    }
  });
});

describe("appearance from stored settings", () => {
  let core: Core | undefined;
  let browser: Browser | undefined;

  beforeAll(async () => {
    core = await startCore({
      files: {
        [`${DATA_FOLDER}/settings.json`]: JSON.stringify({
          appearanceTintHue: 250,
          appearanceTintIntensity: 140,
          appearanceChromeTheme: "light",
        }),
      },
    });
    browser = await launchBrowser();
  });

  afterAll(async () => {
    await browser?.close().catch(() => {});
    await core?.dispose();
  });

  it("the older hue and intensity keys still tint the window; a light theme reads as dark", async () => {
    const main = await openWindow(browser!, await core!.windowUrl("main"));
    const applied = await appliedAppearance(main.page);
    expect(applied.theme).toBe("dark");
    expect(applied.properties).toMatchObject({
      "--window-chrome-tint-r": "64",
      "--window-chrome-tint-g": "34",
      "--window-chrome-tint-b": "211",
      "--accent-r": "64",
      "--window-chrome-tint-opacity": "1",
    });
    // The overlay applies the same record without the tint layer.
    const overlay = await openWindow(browser!, await windowAddress(core!, "visualizer"));
    const overlayApplied = await appliedAppearance(overlay.page);
    expect(overlayApplied.tint).toBe("off");
    expect(overlayApplied.properties["--accent-b"]).toBe("211");
    await overlay.context.close();
    await main.context.close();
  });
});

describe("signing in", () => {
  it("signs in through the loopback account service, reaches the frame and signs out", async () => {
    const services = await startLoopbackServices();
    let core: Core | undefined;
    let browser: Browser | undefined;
    try {
      core = await startCore({
        env: {
          SORVANE_ACCOUNT_BASE_URL: services.accountServiceUrl,
          SORVANE_API_BASE_URL: services.accountServiceUrl,
          SSL_CERT_FILE: services.caFile,
          // The sign-in's routine trace lines are written at debug level only.
          SORVANE_LOG_LEVEL: "debug",
        },
      });
      browser = await launchBrowser();
      const main = await openWindow(browser, await core.windowUrl("main"));
      const { page } = main;
      await page.locator('[data-gate-screen="signIn"]').waitFor({ timeout: 15_000 });
      await allowPermissions(core!);
      await page.getByRole("button", { name: "Continue with Google" }).click();
      await page.getByRole("button", { name: "Waiting for Google..." }).waitFor({ timeout: 10_000 });

      // The core asked the system's browser to open the service's sign-in page (the simulated
      // opener records it, and a test run never starts a real browser).
      const opener = async () =>
        (await testState(core!)).platform?.opener?.state as { opened: string[]; launchSystemBrowser: boolean } | undefined;
      const opened = async () => (await opener())?.opened.find((u) => u.startsWith(`${services.accountServiceUrl}/auth/native?`));
      await expect.poll(opened, eventually).toBeDefined();
      expect((await opener())?.launchSystemBrowser).toBe(false);

      // Chromium plays the system browser: the service's page redirects it to the core's
      // loopback listener, which answers with the sign-in page once the core is signed in.
      const tabContext = await browser.newContext({ ignoreHTTPSErrors: true });
      const tab = await tabContext.newPage();
      const landed = await tab.goto((await opened())!, { timeout: 20_000 });
      expect(tab.url()).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/auth\/callback\?code=/);
      expect(landed?.status()).toBe(200);
      expect(await tab.locator("h1").textContent()).toBe("Signed in successfully");
      expect(await tab.title()).toBe("Sorvane — Signed in");
      expect(await tab.getByRole("button", { name: "Go back" }).count()).toBe(0);
      await tabContext.close();

      await page.locator('[data-window-frame="main"]').waitFor({ timeout: 20_000 });
      // The page shows the frame first, then reports its stages and caches the profile.
      await coreOutput(core).toMatch(/\[native-auth\] operation=redeem status=200 code=ok ms=\d+/);
      await coreOutput(core).toMatch(/\[auth-gate\] stage=get_session code=ok ms=\d+/);
      await storedSetting(core, "accountStateCache").toMatchObject({ version: 1, userId: "3f2b8c1d-6e4a-4b7c-9d8e-1a2b3c4d5e6f" });
      const keychainItems = async () => (await testState(core!)).platform.keychain.state.items.length;
      expect(await keychainItems()).toBe(1);

      await page.locator(".account-button").click();
      await page.getByRole("menuitem", { name: "Sign out" }).click();
      const dialog = page.getByRole("alertdialog", { name: "Sign out of Sorvane?" });
      await dialog.getByRole("button", { name: "Sign out" }).click();
      await page.locator('[data-gate-screen="signIn"]').waitFor({ timeout: 15_000 });
      await storedSetting(core, "accountStateCache").toBeNull();
      expect(await keychainItems()).toBe(0);
      expect(await page.getByRole("button", { name: "Continue with Google" }).isEnabled()).toBe(true);
      expect(main.console.filter((line) => /content security policy/i.test(line))).toEqual([]);
      await main.context.close();
    } finally {
      await browser?.close().catch(() => {});
      await core?.dispose();
      await services.stop();
    }
  });
});

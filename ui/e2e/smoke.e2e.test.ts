import { randomBytes } from "node:crypto";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { BridgeEvent } from "../src/bridge/index.ts";
import { launchBrowser, openWindow, type WindowPage } from "./support/browser";
import { bridgeUpgradeStatus, pageCookie, startCore, type Core } from "./support/core";
import { eventually } from "./support/eventually";

declare global {
  interface Window {
    __received?: Array<BridgeEvent<unknown>>;
  }
}

describe("core serves the front end and bridges its pages", () => {
  let core: Core | undefined;
  let browser: Browser | undefined;
  let main: WindowPage | undefined;

  beforeAll(async () => {
    core = await startCore();
    browser = await launchBrowser();
  });

  afterAll(async () => {
    await browser?.close().catch(() => {});
    await core?.dispose();
  });

  it("main window reaches the core and gets events both ways", async () => {
    main = await openWindow(browser!, await core!.windowUrl("main"), { debugBridge: true });
    const { page, frames } = main;

    await page.locator('[data-window-view="main"]').waitFor({ timeout: 15_000 });
    const version = await page.evaluate(() => window.__sorvaneBridge!.invoke<string>("plugin:app|version"));
    const hello = frames.received.find((f) => f.kind === "hello");
    expect(hello).toMatchObject({ label: "main", version: expect.stringMatching(/^\d+\.\d+\.\d+/) });
    expect(version).toBe(hello!.version);

    await page.evaluate(async () => {
      const bridge = window.__sorvaneBridge!;
      window.__received = [];
      await bridge.listen("e2e-ping", (e) => window.__received!.push(e));
      await bridge.listen("e2e-echo", (e) => window.__received!.push(e));
      // Frames on one socket are handled in order: once this answers, the listens are in place.
      await bridge.invoke("plugin:app|version");
    });

    // Core to page: an event raised through the test-control channel.
    const nonce = randomBytes(8).toString("hex");
    const raised = await core!.control("POST", "/__test/emit", {
      event: "e2e-ping",
      payload: { nonce },
      target: "main",
    });
    expect(raised.status, raised.body).toBeGreaterThanOrEqual(200);
    expect(raised.status, raised.body).toBeLessThan(300);

    // Page to core and back: the page raises an event for its own window.
    await page.evaluate((n) => window.__sorvaneBridge!.emitTo("main", "e2e-echo", { n }), nonce);

    await expect
      .poll(() => page.evaluate(() => window.__received), eventually)
      .toEqual(
        expect.arrayContaining([
          { event: "e2e-ping", payload: { nonce }, source: "core" },
          { event: "e2e-echo", payload: { n: nonce }, source: "main" },
        ]),
      );
    expect(await page.evaluate(() => window.__received!.length)).toBe(2);

    expect(main.console.filter((line) => /content security policy/i.test(line))).toEqual([]);
  });

  it("refuses the bridge to a page that does not hold the window's secret", async () => {
    const good = new URL(await core!.windowUrl("main"));
    const wrongSecret = randomBytes(16).toString("hex");
    const bad = new URL(good);
    bad.searchParams.set("t", wrongSecret);

    const { page, frames, context } = await openWindow(browser!, bad.href);
    // The page itself is public; only its calls through the bridge must fail: the sign-in
    // screen cannot ask for the session.
    const alert = page.locator('[data-gate-screen="signIn"] [role="alert"]');
    await alert.waitFor({ timeout: 15_000 });
    expect(await alert.textContent()).toBe("Sorvane could not load your account. Check your connection and try again.");
    expect(frames.sockets.length).toBeGreaterThan(0);
    expect(frames.received).toEqual([]);
    await context.close();

    // A launch token buys the window's cookie once; the upgrade needs that cookie and our origin.
    const fresh = await core!.windowUrl("main");
    const cookie = await pageCookie(fresh);
    expect(cookie).toMatch(/^sorvane-\d+-main=[0-9a-f]{32}$/);
    expect(await pageCookie(fresh)).toBeNull();
    const bridge = `ws://${good.host}/bridge?label=main`;
    const wrongCookie = `${cookie!.split("=")[0]}=${wrongSecret}`;
    const attempts = [
      { name: "wrong secret", cookie: wrongCookie, origin: good.origin, want: 403 },
      { name: "no cookie", cookie: null, origin: good.origin, want: 403 },
      { name: "right cookie, foreign origin", cookie, origin: "http://localhost:1", want: 403 },
      { name: "right cookie, own origin", cookie, origin: good.origin, want: 101 },
    ];
    // The refusal happens at the upgrade, not by closing an accepted socket.
    const statuses: Record<string, number> = {};
    for (const attempt of attempts) {
      statuses[attempt.name] = await bridgeUpgradeStatus(bridge, attempt.origin, attempt.cookie);
    }
    expect(statuses).toEqual(Object.fromEntries(attempts.map((a) => [a.name, a.want])));
  });

  it("exits on SIGTERM", async () => {
    await main?.context.close();
    const status = await core!.stop(10_000);
    // SIGTERM is taken as a request to quit: a normal exit with 0, never death by the signal.
    expect(`${status.code}/${status.signal}`).toBe("0/null");
  });
});

// A smoke set of the pages in WebKitGTK, the engine of the native windows users get on Linux,
// through its WebDriver against the real core: signing in, a dictation shown in the pill, Settings;
// and pictures of Home, the pill listening and pasted, and the popover against golden images of
// this engine's own (its text is drawn unlike Chromium's). Skips where WebKitGTK cannot be driven.
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { DATA_FOLDER, allowPermissions, startCore, testState, windowAddress, type Core } from "./support/core";
import { eventually, storedSetting } from "./support/eventually";
import { startLoopbackServices, type LoopbackServices } from "./support/services";
import { servicesEnv } from "./support/signIn";
import { differenceFromGolden, startWebKitDriver, webkitUnavailable, type WebKitDriver, type WebKitSession } from "./support/webkit";

const goldenDir = resolve(fileURLToPath(new URL(".", import.meta.url)), "golden");
const unavailable = webkitUnavailable();
// The test run of scripts/test.sh has everything: there a missing engine is a failure, not a skip.
if (unavailable && process.env.SORVANE_TEST_REQUIRE_WEBKIT === "1") throw new Error(`WebKitGTK cannot be driven: ${unavailable}`);

// Pictures hold still: no transitions, no caret, and no words that change with the day.
const STILL = `
  *, *::before, *::after { transition: none !important; animation: none !important; caret-color: transparent !important; }
  .home__date, .home__greeting, .time-saved__figure, .tray-card__figure,
  .beads-axis > span:first-child, .tray-card__axis > span:first-child { visibility: hidden !important; }`;

async function holdStill(s: WebKitSession) {
  await s.execute(`const style = document.createElement("style"); style.textContent = arguments[0]; document.head.append(style);`, STILL);
}

describe.skipIf(unavailable !== null)("the pages in WebKitGTK", () => {
  let services: LoopbackServices | undefined;
  let core: Core | undefined;
  let driver: WebKitDriver | undefined;
  let s: WebKitSession | undefined;
  let main = "";
  let session = 100;

  async function raise(event: string, payload: unknown) {
    const reply = await core!.control("POST", "/__test/emit", { event, payload });
    expect(reply.status, `emit ${event}`).toBe(200);
  }

  async function shoot(name: string, selector?: string) {
    await holdStill(s!);
    const shot = await s!.settledScreenshot(selector);
    expect(await differenceFromGolden(s!, shot, join(goldenDir, `webkit-${name}.png`)), name).toBeLessThan(0.03);
  }

  beforeAll(async () => {
    services = await startLoopbackServices();
    core = await startCore({
      env: servicesEnv(services),
      // The pill shows the words as they are heard.
      files: { [`${DATA_FOLDER}/settings.json`]: JSON.stringify({ showLiveTranscriptBubble: true }) },
    });
    driver = await startWebKitDriver();
    s = await driver.session();
    main = await s.handle();
  }, 90_000);

  afterAll(async () => {
    await s?.end().catch(() => {});
    await driver?.stop();
    await core?.dispose();
    await services?.stop();
  });

  it("signs in through the account service and shows Home", async () => {
    await s!.navigate(await core!.windowUrl("main"));
    await s!.setViewport(1340, 850);
    await s!.waitFor('[data-gate-screen="signIn"]', undefined, 20_000);
    await allowPermissions(core!);
    await s!.click('[data-gate-screen="signIn"] button', "Continue with Google");
    const opened = async () =>
      ((await testState(core!)).platform?.opener?.state as { opened: string[] } | undefined)?.opened.find((u) =>
        u.startsWith(`${services!.accountServiceUrl}/auth/native?`),
      );
    await expect.poll(opened, eventually).toBeTruthy();
    // The system's browser: another window, which lands on the core's loopback listener.
    await s!.newWindow();
    await s!.navigate((await opened())!);
    await s!.closeWindow();
    await s!.switchTo(main);
    await s!.waitFor('[data-window-frame="main"]', undefined, 20_000);
    await s!.waitFor('[data-page="home"] .home-grid[aria-busy="false"]', undefined, 20_000);
    await shoot("home");
  });

  it("opens Settings, and a switch there reaches the settings file", async () => {
    await raise("open-settings", { section: "system" });
    await s!.waitFor('[role="dialog"][data-section="system"]');
    const dock = '[role="dialog"] [role="switch"][aria-label="Show in taskbar"]';
    expect(await s!.execute(`return document.querySelector(arguments[0]).getAttribute("aria-checked");`, dock)).toBe("true");
    await s!.click(dock);
    await storedSetting(core!, "showInDock").toBe(false);
    await s!.click('[role="dialog"] button[aria-label="Close settings"]');
    await expect.poll(() => s!.execute(`return document.querySelectorAll('[role="dialog"]').length;`), eventually).toBe(0);
  });

  it("shows a dictation in the pill: listening with its words, then Pasted", async () => {
    await s!.newWindow();
    await s!.navigate(await windowAddress(core!, "visualizer"));
    await s!.setViewport(900, 600);
    await s!.waitFor('[data-window-view="overlay"]');
    await raise("overlay-panic-reset", {});
    await raise("visualizer-layout", { notch: true, notchWidth: 200, barHeight: 32, topTaken: false });
    session += 1;
    await raise("start-recording", { session_id: session });
    await raise("stream-ready", { session_id: session });
    await raise("asr-transcript", { session_id: session, utterance_id: "u1", text: "Remind me to call", is_final: true });
    await raise("asr-transcript", { session_id: session, utterance_id: "u2", text: "the dentist tomorrow", is_final: false });
    const status = () => s!.execute<string | null>(`return document.querySelector("[data-notch-island]")?.getAttribute("data-status") ?? null;`);
    await expect.poll(status, eventually).toBe("listening");
    await expect.poll(() => s!.execute(`return document.querySelector("[data-live-words]")?.textContent;`), eventually).toBe("Remind me to call the dentist tomorrow");
    await shoot("pill-listening");

    // "Pasted" shows for under a second: the page's longer timers wait while its picture is taken.
    await s!.execute(`const run = window.setTimeout;
      window.setTimeout = (f, ms, ...rest) => (ms >= 500 ? 0 : run(f, ms, ...rest));`);
    await raise("stop-and-process", { session_id: session });
    await raise("dictation-pasted", { session_id: session });
    await raise("paste-complete", { session_id: session });
    await expect.poll(status, eventually).toBe("pasted");
    await s!.waitFor(".notch-pasted", "Pasted");
    await shoot("pill-pasted");
    await s!.closeWindow();
    await s!.switchTo(main);
  });

  it("one cookie jar holds every window's cookie, yet a page cannot open another window's socket without its key", async () => {
    // The pill's page loaded in this browser too, so its cookie is in the jar the main page uses.
    const opens = (query: string) =>
      s!.executeAsync<boolean>(
        `const done = arguments[arguments.length - 1];
         const socket = new WebSocket("ws://" + location.host + "/bridge?" + arguments[0]);
         socket.onopen = () => { socket.close(); done(true); };
         socket.onclose = () => done(false);`,
        query,
      );
    expect(await opens("label=visualizer")).toBe(true);
    const made = await core!.control("POST", "/__test/page-key", { label: "visualizer" });
    expect(made.status, made.body).toBe(200);
    const key = (JSON.parse(made.body) as { key: string }).key;
    expect(await opens("label=visualizer")).toBe(false);
    expect(await opens(`label=visualizer&key=${"0".repeat(32)}`)).toBe(false);
    expect(await opens(`label=visualizer&key=${key}`)).toBe(true);
  });

  it("draws the popover", async () => {
    await s!.newWindow();
    await s!.navigate(await windowAddress(core!, "tray-popover"));
    // The browser's window is wider than a popover's, which fills what it is given.
    await s!.setViewport(480, 600);
    await s!.waitFor(".tray-glass .tray-card__figure", undefined, 15_000);
    await shoot("popover");
    await s!.closeWindow();
    await s!.switchTo(main);
  });
});

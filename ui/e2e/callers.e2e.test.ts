// The popover and the pill in real Chromium against the real core: every call each window's pages make is
// accepted for that window (the command rows name it as a caller). A refused call answers
// "Command <name> not allowed for window <label>" and runs nothing.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, openWindow, type WindowPage } from "./support/browser";
import { deadline, startCore, windowAddress, type Core } from "./support/core";

type Call = [command: string, args?: Record<string, unknown>];

/** What the popover's pages call: the tray, its update controls and its on-device entry. */
const POPOVER_CALLS: Call[] = [
  ["get_platform_info"],
  ["has_account_session"],
  ["list_input_devices"],
  ["recent_list"],
  ["recent_copy", { id: "no-such-entry" }],
  ["recent_clear"],
  ["resize_tray_popover", { width: 280, height: 316 }],
  ["open_settings_window"],
  ["meetings_list"],
  ["update_ready"],
  ["update_check"],
  ["update_install"],
  ["offline_initialize"],
  ["offline_status"],
  ["offline_start", { pack: "quick", download: false }],
  ["offline_stop"],
  ["offline_show_notice", { message: "The on-device engine is not ready." }],
];

/** What the pill's page calls: the overlay, its Assistant panel and its update offer. */
const PILL_CALLS: Call[] = [
  ["get_platform_info"],
  ["has_account_session"],
  ["visualizer_layout"],
  ["visualizer_notch_busy", { busy: false }],
  ["set_visualizer_interactive", { interactive: false }],
  ["set_visualizer_hit_region", { region: null }],
  ["set_visualizer_glass_regions", { regions: [] }],
  ["record_dictation_mark", { name: "ui_rendered" }],
  ["arm_follow_up", { turns: [{ role: "user", text: "Is it?" }] }],
  ["clear_follow_up"],
  ["copy_speech_recovery", { sessionId: 1 }],
  ["speed_test_vpn_active"],
  ["assistant_services"],
  ["panic_reset_overlay"],
  ["update_ready"],
  ["update_install"],
];

/** Each call made from the window's page, with the error text it answered ("" for a success). */
async function callAll(target: WindowPage, calls: Call[]): Promise<Array<[string, string]>> {
  const answers: Array<[string, string]> = [];
  for (const [command, args] of calls) {
    const answer = await target.page.evaluate(
      ([c, a]) => window.__sorvaneBridge!.call<unknown>(c as string, a as Record<string, unknown> | undefined),
      [command, args] as const,
    );
    answers.push([command, answer.status === "ok" ? "" : answer.error]);
  }
  return answers;
}

/** The calls the core refused for the window, or did not know. */
function refused(answers: Array<[string, string]>): string[] {
  return answers
    .filter(([, error]) => /not allowed for window|^command \S+ not found$/.test(error))
    .map(([command, error]) => `${command}: ${error}`);
}

describe("each window may make its pages' calls", () => {
  let core: Core | undefined;
  let browser: Browser | undefined;

  beforeAll(async () => {
    core = await startCore();
    browser = await launchBrowser();
  });

  afterAll(async () => {
    await browser?.close().catch(() => {});
    await core?.dispose();
  });

  async function open(label: string): Promise<WindowPage> {
    // A hidden window prints no address: wait for the first one, then ask for the window's.
    await core!.windowUrl("main");
    const opened = await openWindow(browser!, await windowAddress(core!, label), { debugBridge: true });
    await opened.page.waitForFunction(() => window.__sorvaneBridge !== undefined, undefined, { timeout: 15_000 });
    return opened;
  }

  it("the pill", async () => {
    const pill = await open("visualizer");
    try {
      const answers = await callAll(pill, PILL_CALLS);
      expect(answers.map(([command]) => command)).toEqual(PILL_CALLS.map(([command]) => command));
      expect(refused(answers)).toEqual([]);
      // A command the pill's pages never make stays refused.
      expect(await callAll(pill, [["quit_app"]])).toEqual([["quit_app", "Command quit_app not allowed for window visualizer"]]);
    } finally {
      await pill.context.close();
    }
  });

  it("the popover, its quit last", async () => {
    const popover = await open("tray-popover");
    try {
      expect(refused(await callAll(popover, POPOVER_CALLS))).toEqual([]);
      // Quitting is accepted: the program ends by itself, with 0.
      const exited = new Promise<number | null>((resolve) => core!.process.once("exit", (code) => resolve(code)));
      void popover.page.evaluate(() => window.__sorvaneBridge!.call("quit_app")).catch(() => {});
      expect(await deadline(exited, 15_000, () => `the core did not quit:\n${core!.output()}`)).toBe(0);
    } finally {
      await popover.context.close().catch(() => {});
    }
  });
});

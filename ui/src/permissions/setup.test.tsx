// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { byText, click, mount, unmountAll } from "../testing/dom";
import { CARD_FADE_MS, PermissionSetup } from "./PermissionSetup";
import type { PermissionRow } from "./rows";
import { keyCaps, setupStepId, stepCounter } from "./setup";
import { useMainWindowPermissions } from "./useMainWindowPermissions";
import type { PermissionPort } from "./usePermissionWatcher";

const row = (id: string, status: string, required = true): PermissionRow => ({ id, status, required, detail: "" });

describe("setup steps", () => {
  it.each([
    { name: "the first missing required row", rows: [row("microphone", "notDetermined"), row("accessibility", "denied")], step: "microphone", counter: "Step 1 of 2" },
    { name: "granted rows still count", rows: [row("microphone", "granted"), row("accessibility", "denied"), row("inputMonitoring", "denied")], step: "accessibility", counter: "Step 2 of 3" },
    { name: "relaunch needed still needs action", rows: [row("microphone", "relaunchRequired"), row("accessibility", "granted")], step: "microphone", counter: "Step 1 of 2" },
    { name: "optional rows never take a step", rows: [row("microphone", "granted"), row("automationSpotify", "denied", false)], step: null, counter: null },
    { name: "unavailable is settled", rows: [row("microphone", "unavailable"), row("accessibility", "granted")], step: null, counter: null },
    { name: "one required row has no counter", rows: [row("microphone", "denied")], step: "microphone", counter: null },
  ])("$name", ({ rows, step, counter }) => {
    expect(setupStepId(rows)).toBe(step);
    expect(step ? stepCounter(rows, step) : null).toBe(counter);
  });

  it("draws the hotkey as key caps", () => {
    expect(keyCaps("Control+Option+Space")).toEqual(["⌃", "⌥", "Space"]);
  });
});

/** The main window's use of the setup screen, without the rest of the window. */
function SetupHost({ port, onMac = true }: { port: PermissionPort; onMac?: boolean }) {
  const { watch, setupShown, dismissSetup } = useMainWindowPermissions(false, onMac, port);
  return setupShown ? <PermissionSetup watch={watch} hotkey="Control+Space" onWindowDrag={() => {}} onDismiss={dismissSetup} /> : null;
}

describe("the setup screen", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    unmountAll();
    vi.useRealTimers();
  });
  const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

  function corePort(initial: PermissionRow[]) {
    let rows = initial;
    const requests: string[] = [];
    const port: PermissionPort = {
      status: async () => rows,
      request: async (id) => {
        requests.push(id);
        rows = rows.map((r) => (r.id === id ? { ...r, status: r.status === "notDetermined" ? "granted" : r.status } : r));
        return rows;
      },
    };
    return { port, requests, set: (next: PermissionRow[]) => (rows = next) };
  }

  async function open(rows: PermissionRow[], onMac = true) {
    const core = corePort(rows);
    const root = await mount(<SetupHost port={core.port} onMac={onMac} />);
    await tick(0);
    const title = () => root.querySelector(".setup__title")?.textContent ?? null;
    return { root, core, title };
  }

  it("holds a granted step for a second, then moves to the next; the ready view ends it", async () => {
    const page = await open([row("microphone", "notDetermined"), row("accessibility", "denied")]);
    expect(page.title()).toBe("Let Sorvane hear you");
    expect(document.activeElement?.textContent).toBe("Allow Microphone…");
    await click(byText(page.root, "button", "Allow Microphone…")!);
    await tick(0);
    expect(page.core.requests).toEqual(["microphone"]);
    expect(page.root.querySelector('[role="status"]')?.textContent).toBe("Microphone allowed");
    await tick(990);
    expect(page.title()).toBe("Let Sorvane hear you");
    await tick(10);
    // The granted card leaves first, then the next one enters.
    expect(page.root.querySelector(".setup__card.is-leaving .setup__title")?.textContent).toBe("Let Sorvane hear you");
    await tick(CARD_FADE_MS);
    expect(page.root.querySelector(".setup__card.is-leaving")).toBeNull();
    expect(page.title()).toBe("Let Sorvane type for you");
    expect(page.root.querySelector(".setup__counter")?.textContent).toBe("Step 2 of 2");
    expect(byText(page.root, "button", "Open System Settings")).toBeDefined();
    expect(page.root.querySelector(".setup__guidance")?.textContent).toBe("Turn on Sorvane in Privacy & Security › Accessibility.");

    // Granted outside the page: the watcher's poll notices it.
    page.core.set([row("microphone", "granted"), row("accessibility", "granted")]);
    await tick(1_500);
    await tick(1_000);
    await tick(CARD_FADE_MS);
    expect(page.title()).toBe("Sorvane is ready");
    expect(page.root.querySelector(".setup__lead")?.textContent).toBe("Hold ⌃Space in any app and start talking.");
    await click(byText(page.root, "button", "Start Using Sorvane")!);
    expect(page.root.querySelector("[data-permission-setup]")).toBeNull();
  });

  it("Set Up Later dismisses it for good while the page lives", async () => {
    const page = await open([row("microphone", "denied"), row("accessibility", "granted")]);
    await click(byText(page.root, "button", "Set Up Later")!);
    await tick(3_000);
    expect(page.root.querySelector("[data-permission-setup]")).toBeNull();
  });

  it.each([
    { name: "nothing required missing", rows: [row("microphone", "granted"), row("automationSpotify", "notDetermined", false)], onMac: true },
    { name: "not a Mac", rows: [row("microphone", "denied"), row("accessibility", "granted")], onMac: false },
  ])("$name shows nothing", async ({ rows, onMac }) => {
    const page = await open(rows, onMac);
    expect(page.root.querySelector("[data-permission-setup]")).toBeNull();
  });
});

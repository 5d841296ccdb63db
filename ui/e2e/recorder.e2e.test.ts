// The recorder window's page in real Chromium: the front end as the core serves it, its bridge
// answered by the test so that the page's frames, placement and hover events are the test's own.
// The card, the slim bar and the docked strip with its pull-down.
// PAGE_SHOTS=<dir> keeps the screenshots.
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { launchBrowser } from "./support/browser";
import { startCore, type Core } from "./support/core";
import { eventually } from "./support/eventually";
import { differenceFromGolden } from "./support/images";
import { scriptBridge, type ScriptedBridge } from "./support/scriptedBridge";

const goldenDir = fileURLToPath(new URL("./golden", import.meta.url));
const MEETING = "7d1c2a9e-4b3f-4e8a-9c6d-2f1e0a9b8c7d";
const FLOATING = { docked: false, canDock: true, notchWidth: 0, barHeight: 0 };
const NOTCHED = { docked: true, canDock: true, notchWidth: 180, barHeight: 32 };

const PEOPLE = {
  people: [
    { speakerId: "s1", name: null, kind: "you", lastSpoke: 3700 },
    { speakerId: "s3", name: "Ana Ruiz", kind: "named", lastSpoke: 3722 },
    { speakerId: null, name: "Ben Okafor", kind: "seen", lastSpoke: null },
    { speakerId: "s2", name: null, kind: "others", lastSpoke: 3600 },
    { speakerId: "s4", name: null, kind: "others", lastSpoke: 3500 },
  ],
  caption: { speakerId: "s3", name: "Ana Ruiz", kind: "named", text: "I think we can ship the beta on the first of March if design signs off this week.", end: 3720 },
};

const frame = (over: Record<string, unknown> = {}) => ({
  meetingId: MEETING,
  elapsedSeconds: 3725,
  micLevel: 0.1,
  systemLevel: 0.01,
  paused: false,
  systemAudio: true,
  microphone: true,
  ...over,
});

describe("the recorder window's page", () => {
  let core: Core | undefined;
  let browser: Browser | undefined;
  let context: BrowserContext | undefined;
  let page: Page;
  let bridge: ScriptedBridge;

  beforeAll(async () => {
    core = await startCore();
    browser = await launchBrowser();
  }, 60_000);

  afterAll(async () => {
    await context?.close().catch(() => {});
    await browser?.close().catch(() => {});
    await core?.dispose();
  });

  beforeEach(async () => {
    await context?.close().catch(() => {});
    context = await browser!.newContext({ viewport: { width: 480, height: 420 }, reducedMotion: "reduce" });
    page = await context.newPage();
    bridge = await scriptBridge(page, "recorder");
    bridge.answer("meeting_recorder_layout", { ok: true, data: FLOATING });
    bridge.answer("meeting_live_people", { ok: true, data: PEOPLE });
    for (const cmd of ["meeting_record_pause", "meeting_record_stop", "meeting_recorder_dock", "meeting_recorder_resize", "meeting_recorder_pop_out", "meeting_name_latest_others", "meeting_set_speaker_name", "open_settings_window"]) {
      bridge.answer(cmd, { ok: true, data: null });
    }
    await page.goto(`${await core!.origin()}/index.html?label=recorder`, { timeout: 20_000 });
    await page.locator('[data-window-view="recorder"]').waitFor({ timeout: 10_000 });
  });

  const called = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  /** Sends `n` frames, as the core does every 100 ms. */
  const frames = async (n: number, over: (i: number) => Record<string, unknown> = () => ({})) => {
    for (let i = 0; i < n; i++) await bridge.event("meeting-recorder", frame(over(i)));
  };
  const shot = async (name: string) => {
    const image = await page.locator('[data-window-view="recorder"]').screenshot({ omitBackground: true, animations: "disabled" });
    if (process.env.PAGE_SHOTS) await import("node:fs/promises").then((fs) => fs.writeFile(join(process.env.PAGE_SHOTS!, `${name}.png`), image));
    return image;
  };

  it("shows the card: clock, meter, the latest caption as text, the people, and reports its size", async () => {
    // Speech that swells and fades on both sides.
    await frames(58, (i) => ({ micLevel: 0.004 + 0.3 * Math.abs(Math.sin(i / 5)), systemLevel: 0.002 + 0.12 * Math.abs(Math.cos(i / 7)) }));
    const card = page.locator(".rec-card");
    await expect.poll(() => card.locator(".rec-card__time").textContent(), eventually).toBe("1:02:05");
    await expect.poll(() => page.locator(".rec-pill").textContent(), eventually).toContain("4 people");
    expect(await card.locator(".rec-card__label").textContent()).toBe("Meeting");
    expect(await card.locator(".rec-caption__name").textContent()).toBe("Ana Ruiz");
    expect(await card.locator(".rec-caption__age").textContent()).toBe("now");
    // 29 bars a side, the user's rising from the middle and the other side's hanging below it.
    expect(await card.locator(".rec-meter .rec-meter__bar").count()).toBe(58);
    await expect.poll(() => called("meeting_recorder_resize").at(-1), eventually).toMatchObject({ width: 400 });
    expect((called("meeting_recorder_resize").at(-1)!.height as number) > 150).toBe(true);
    expect(called("meeting_live_people").length).toBeGreaterThan(0);
    expect(await differenceFromGolden(page, await shot("recorder-card"), join(goldenDir, "recorder-card.png"))).toBeLessThan(0.03);

    // A change of the meeting refreshes the people; names and captions from outside stay text.
    bridge.answer("meeting_live_people", {
      ok: true,
      data: {
        people: [{ speakerId: "s3", name: "<b>Eve</b>", kind: "named", lastSpoke: 3000 }],
        caption: { speakerId: "s3", name: "<b>Eve</b>", kind: "named", text: "<img src=x onerror=alert(1)> said", end: 3685 },
      },
    });
    await bridge.event("meeting-updated", { id: "another-meeting" });
    await bridge.event("meeting-updated", { id: MEETING });
    await expect.poll(() => card.locator(".rec-caption__name").textContent(), eventually).toBe("<b>Eve</b>");
    expect(await card.locator(".rec-caption__text").textContent()).toBe("<img src=x onerror=alert(1)> said");
    expect(await card.locator(".rec-caption__age").textContent()).toBe("40 s ago");
    expect(await page.locator(".rec-card img, .rec-card b").count()).toBe(0);
  });

  it("names people through the live-people commands and refreshes them", async () => {
    await frames(2);
    await page.locator(".rec-pill").click();
    const rows = page.locator(".rec-person");
    await expect.poll(() => rows.locator(".rec-person__name").allTextContents(), eventually).toEqual(["You", "Ana Ruiz", "Ben Okafor", "Not named yet", "Not named yet"]);
    expect(await rows.locator(".rec-person__note").allTextContents()).toEqual(["Microphone", "Speaking now", "On screen", "Spoke 2 min ago", "Spoke 3 min ago"]);
    if (process.env.PAGE_SHOTS) await shot("recorder-people");
    const refreshes = called("meeting_live_people").length;

    await rows.nth(3).getByRole("button", { name: "Name" }).click();
    const field = page.getByLabel("Name", { exact: true });
    expect(await field.getAttribute("placeholder")).toBe("Who spoke just now?");
    await field.fill("   ");
    await field.press("Enter");
    await rows.nth(3).getByRole("button", { name: "Name" }).click();
    await page.getByLabel("Name", { exact: true }).fill("  Chloe Park  ");
    await page.getByLabel("Name", { exact: true }).press("Enter");
    await expect.poll(() => called("meeting_name_latest_others"), eventually).toEqual([{ name: "Chloe Park" }]);
    await expect.poll(() => called("meeting_live_people").length, eventually).toBeGreaterThan(refreshes);

    await rows.nth(1).hover();
    await page.getByRole("button", { name: "Rename Ana Ruiz" }).click();
    expect(await page.getByLabel("Name", { exact: true }).inputValue()).toBe("Ana Ruiz");
    await page.getByLabel("Name", { exact: true }).fill("Ana María Ruiz");
    await page.getByLabel("Name", { exact: true }).press("Escape");
    expect(called("meeting_set_speaker_name")).toEqual([]);
    await page.getByRole("button", { name: "Rename Ana Ruiz" }).click();
    await page.getByLabel("Name", { exact: true }).fill("Ana María Ruiz");
    await page.getByLabel("Name", { exact: true }).press("Tab");
    await expect.poll(() => called("meeting_set_speaker_name"), eventually).toEqual([{ id: MEETING, speakerId: "s3", name: "Ana María Ruiz" }]);

    // A press outside the list closes it and drops what was being typed.
    await rows.nth(4).getByRole("button", { name: "Name" }).click();
    await page.getByLabel("Name", { exact: true }).fill("Dmitri");
    const pill = (await page.locator(".rec-pill").boundingBox())!;
    await page.mouse.click(pill.x + pill.width + 30, pill.y + pill.height / 2);
    await expect.poll(() => rows.count(), eventually).toBe(0);
    expect(called("meeting_name_latest_others")).toEqual([{ name: "Chloe Park" }]);
  });

  it("pauses, collapses to the slim bar and opens the meeting in the main window", async () => {
    await frames(4);
    // The card moves the window from its header, clock and caption; its buttons stay buttons.
    bridge.answer("plugin:window|start_dragging", { ok: true, data: null });
    await page.getByRole("button", { name: "Open meeting" }).dispatchEvent("mousedown", { button: 0 });
    await page.locator(".rec-card__time").dispatchEvent("mousedown", { button: 0 });
    await page.locator(".rec-card__caption").dispatchEvent("mousedown", { button: 0 });
    await expect.poll(() => called("plugin:window|start_dragging").length, eventually).toBe(2);
    await page.getByRole("button", { name: "Pause" }).click();
    await expect.poll(() => called("meeting_record_pause"), eventually).toEqual([{ paused: true }]);
    await frames(2, () => ({ paused: true }));
    await expect.poll(() => page.locator(".rec-card__time.is-dim").count(), eventually).toBe(1);
    await expect.poll(() => page.locator(".rec-card .rec-meter").evaluate((el) => getComputedStyle(el).opacity), eventually).toBe("0.32");
    expect(await page.locator(".rec-card__footer .rec-controls button").allTextContents()).toEqual(["End", "Resume"]);
    expect(await page.locator(".rec-caption__text").textContent()).toBe("Nothing is being captured");

    await page.getByRole("button", { name: "Collapse" }).click();
    const slim = page.locator(".rec-slim");
    await expect.poll(() => slim.locator(".rec-slim__first").textContent(), eventually).toBe("Paused at 1:02:05");
    await slim.locator(".rec-slim__text").dispatchEvent("mousedown", { button: 0 });
    await expect.poll(() => called("plugin:window|start_dragging").length, eventually).toBe(3);
    expect(await slim.locator(".rec-dots span").count()).toBe(6);
    await slim.getByRole("button", { name: "Resume" }).click();
    await expect.poll(() => called("meeting_record_pause").at(-1), eventually).toEqual({ paused: false });
    await frames(2);
    await expect.poll(() => slim.locator(".rec-slim__first").textContent(), eventually).toBe("1:02:05 · Ana Ruiz");
    expect(await slim.locator(".rec-slim__second").textContent()).toContain("ship the beta on the first of March");
    if (process.env.PAGE_SHOTS) await shot("recorder-slim");
    await bridge.event("meeting-recorder-armed", true);
    await expect.poll(() => slim.locator(".rec-slim__first").textContent(), eventually).toBe("Release to dock");
    await slim.getByRole("button", { name: "End" }).click();
    await expect.poll(() => called("meeting_record_stop").length, eventually).toBe(1);
    await slim.getByRole("button", { name: "Expand" }).click();

    await page.getByRole("button", { name: "Open meeting" }).click();
    await expect.poll(() => bridge.emitted, eventually).toEqual([{ event: "open-meeting", payload: { id: MEETING } }]);
    expect(called("open_settings_window")).toHaveLength(1);
    bridge.answer("open_settings_window", { ok: false, error: "no main window" });
    await page.getByRole("button", { name: "Open meeting" }).click();
    await expect.poll(() => called("open_settings_window").length, eventually).toBe(2);
    expect(bridge.emitted).toHaveLength(1);
    expect(called("plugin:window|start_dragging")).toHaveLength(3);
  });

  it("docks as a strip that opens on hover, closes after leaving, and pops out on a 72-pixel pull", async () => {
    await frames(30, (i) => ({ micLevel: 0.004 + 0.3 * Math.abs(Math.sin(i / 3)) }));
    await bridge.event("meeting-recorder-layout", NOTCHED);
    const strip = page.locator(".rec-strip");
    await strip.waitFor();
    await strip.evaluate((el) =>
      el.addEventListener(
        "pointerdown",
        (e) => {
          const p = e as PointerEvent;
          Object.assign(el, { offsetOnScreen: [p.screenX - p.clientX, p.screenY - p.clientY] });
        },
        true,
      ),
    );
    await expect.poll(() => called("meeting_recorder_resize").at(-1), eventually).toEqual({ width: 390, height: 32 });
    expect(await strip.locator(".rec-meter .rec-meter__bar").count()).toBe(16);
    if (process.env.PAGE_SHOTS) await shot("recorder-strip-closed");

    await bridge.event("meeting-recorder-hover", true);
    await page.locator(".rec-strip__body").waitFor();
    await expect.poll(() => called("meeting_recorder_resize").at(-1)?.width, eventually).toBe(440);
    expect(await page.locator(".rec-strip__body .rec-caption__text").textContent()).toContain("ship the beta on the first of March");
    expect(await differenceFromGolden(page, await shot("recorder-strip"), join(goldenDir, "recorder-strip.png"))).toBeLessThan(0.03);

    // A pull of 71 pixels springs back; 72 pops the window out where the pointer is.
    const box = (await page.locator(".rec-strip__row").boundingBox())!;
    const x = box.x + 20;
    const y = box.y + 10;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y + 40, { steps: 4 });
    await expect.poll(() => strip.getAttribute("data-pull"), eventually).toBe("40");
    await page.mouse.move(x, y + 71, { steps: 4 });
    await expect.poll(() => strip.getAttribute("data-pull"), eventually).toBe("71");
    expect(await page.locator(".rec-neck").count()).toBe(1);
    if (process.env.PAGE_SHOTS) await shot("recorder-pull");
    await page.mouse.up();
    await expect.poll(() => strip.getAttribute("data-pull"), eventually).toBeNull();
    expect(called("meeting_recorder_pop_out")).toEqual([]);
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y + 72, { steps: 6 });
    await expect.poll(() => called("meeting_recorder_pop_out").length, eventually).toBe(1);
    // Where the page sits on the screen, as the pointer events it got say.
    const [dx, dy] = await strip.evaluate((el) => (el as HTMLElement & { offsetOnScreen?: number[] }).offsetOnScreen!);
    expect(called("meeting_recorder_pop_out")).toEqual([{ screenX: x + dx, screenY: y + 72 + dy }]);
    await page.mouse.up();
    expect(called("meeting_recorder_pop_out")).toHaveLength(1);

    // Leaving closes the strip 600 ms later, unless a name is being typed.
    await bridge.event("meeting-recorder-hover", false);
    await expect.poll(() => page.locator(".rec-strip__body").count(), eventually).toBe(0);
    await bridge.event("meeting-recorder-hover", true);
    await page.locator(".rec-pill").click();
    await page.getByRole("button", { name: "Name" }).first().click();
    await bridge.event("meeting-recorder-hover", false);
    await page.waitForTimeout(900);
    expect(await page.getByLabel("Name", { exact: true }).count()).toBe(1);
    await page.getByLabel("Name", { exact: true }).press("Escape");
    await expect.poll(() => page.locator(".rec-strip__body").count(), eventually).toBe(0);

    // Paused, the strip shows six dots instead of the meter.
    await frames(1, () => ({ paused: true }));
    await expect.poll(() => strip.locator(".rec-dots span").count(), eventually).toBe(6);
  });
});

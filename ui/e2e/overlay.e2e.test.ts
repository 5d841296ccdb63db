// The overlay window in real Chromium against the real core: a dictation's and an Assistant
// answer's events, raised by the core through the test-control channel, drawn by the real page;
// screenshots of the idle pill, the listening island and an answer panel against golden images.
import { writeFile } from "node:fs/promises";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, openWindow, type WindowPage } from "./support/browser";
import { startCore, testState, windowAddress, type Core } from "./support/core";
import { eventually } from "./support/eventually";
import { differenceFromGolden } from "./support/images";

const goldenDir = resolve(fileURLToPath(new URL(".", import.meta.url)), "golden");
const NOTCH = { notch: true, notchWidth: 200, barHeight: 32, topTaken: false };
const BOTTOM = { notch: false, notchWidth: 0, barHeight: 0, topTaken: false };

let core: Core | undefined;
let browser: Browser | undefined;
let overlay: WindowPage | undefined;
let session = 0;

async function raise(event: string, payload: unknown): Promise<void> {
  const reply = await core!.control("POST", "/__test/emit", { event, payload });
  expect(reply.status, `emit ${event}`).toBe(200);
}

/** A picture once the page has settled: two shots in a row alike (bounded like every other wait). */
async function settledShot(page: Page): Promise<Buffer> {
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  const take = () => page.screenshot({ animations: "disabled", clip: { x: 0, y: 0, width: 900, height: 600 } });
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

/** Back to a quiet overlay between tests: no panel, no session. */
async function quiet(layout: typeof NOTCH): Promise<void> {
  await raise("overlay-panic-reset", {});
  session += 1;
  await raise("start-recording", { session_id: session });
  await raise("stop-and-process", { session_id: session });
  await raise("paste-complete", { session_id: session });
  await raise("visualizer-layout", layout);
}

beforeAll(async () => {
  core = await startCore();
  browser = await launchBrowser();
  overlay = await openWindow(browser, await windowAddress(core, "visualizer"));
  await overlay.page.setViewportSize({ width: 900, height: 600 });
  await overlay.page.locator('[data-window-view="overlay"]').waitFor({ timeout: 15_000 });
  await raise("account-session-changed", { signedIn: true });
});

afterAll(async () => {
  await overlay?.context.close();
  await browser?.close();
  await core?.dispose();
});

describe("the overlay page against the core", () => {
  it("draws the idle pill at the bottom while signed in", async () => {
    const { page } = overlay!;
    await quiet(BOTTOM);
    await expect.poll(() => page.locator("[data-pill]").getAttribute("data-pill"), eventually).toBe("idle");
    // Let the pill's size transition finish before the picture.
    await expect.poll(() => page.locator("[data-pill]").evaluate((el) => el.getBoundingClientRect().width), eventually).toBe(44);
    await shoot(page, "idle-pill");
  });

  it("follows a dictation at the notch: listening with live words, working, Pasted, then the resting island", async () => {
    const { page } = overlay!;
    await quiet(NOTCH);
    await raise("visualizer-layout", NOTCH);
    await raise("setting-changed", { key: "showLiveTranscriptBubble", value: true });
    session += 1;
    await raise("start-recording", { session_id: session });
    await raise("stream-ready", { session_id: session });
    await raise("asr-transcript", { session_id: session, utterance_id: "u1", text: "Remind me to call", is_final: true });
    await raise("asr-transcript", { session_id: session, utterance_id: "u2", text: "the dentist tomorrow", is_final: false });
    const island = page.locator("[data-notch-island]");
    await expect.poll(() => island.getAttribute("data-status"), eventually).toBe("listening");
    await expect.poll(() => page.locator("[data-live-words]").textContent(), eventually).toBe("Remind me to call the dentist tomorrow");
    await expect.poll(() => island.evaluate((el) => el.getBoundingClientRect().width), eventually).toBe(440);
    await shoot(page, "listening-island");

    await raise("stop-and-process", { session_id: session });
    await expect.poll(() => page.getByRole("status", { name: "Cleaning up" }).count(), eventually).toBe(1);
    await raise("dictation-pasted", { session_id: session });
    await raise("paste-complete", { session_id: session });
    await expect.poll(() => island.getAttribute("data-status"), eventually).toBe("pasted");
    // A late transcript of the pasted session changes nothing.
    await raise("asr-transcript", { session_id: session, utterance_id: "u3", text: "late words", is_final: true });
    await expect.poll(() => page.locator(".notch-island--resting").count(), eventually).toBe(1);
    expect(await page.getByText("late words").count()).toBe(0);
    await raise("setting-changed", { key: "showLiveTranscriptBubble", value: null });
  });

  it("where no keys can be typed, says the text is copied and which keys paste it, never Pasted", async () => {
    const { page } = overlay!;
    for (const layout of [NOTCH, BOTTOM]) {
      await quiet(layout);
      session += 1;
      await raise("start-recording", { session_id: session });
      await raise("stop-and-process", { session_id: session });
      await raise("dictation-copied", { session_id: session, keys: "Ctrl+V" });
      await raise("paste-complete", { session_id: session });
      await expect.poll(() => page.getByText("Copied: press Ctrl+V", { exact: true }).count(), eventually).toBe(1);
      expect(await page.getByText("Pasted").count()).toBe(0);
      if (layout === NOTCH) expect(await page.locator("[data-notch-island]").getAttribute("data-status")).not.toBe("pasted");
    }
    // The notice leaves by itself after a few seconds.
    await expect.poll(() => page.getByText("Copied: press Ctrl+V", { exact: true }).count(), eventually).toBe(0);
  });

  it("shows an Assistant answer in the bottom layout and opens its link outside through the opener", async () => {
    const { page } = overlay!;
    await quiet(BOTTOM);
    session += 1;
    await raise("start-recording", { session_id: session, command: true });
    await raise("asr-transcript", { session_id: session, utterance_id: "q", text: "How tall is the Eiffel Tower?", is_final: true });
    await raise("stop-and-process", { session_id: session });
    await raise("command-mode-working", { active: true, question: "" });
    await expect.poll(() => page.locator(".answer-working").count(), eventually).toBe(1);
    await raise("command-mode-answer", {
      text: [
        "The Eiffel Tower is **330 m** tall including its antennas.",
        "",
        "| Part | Height |",
        "|---|---|",
        "| Top floor | 276 m |",
        "| Tip | 330 m |",
        "",
        "More at [the official site](https://www.toureiffel.paris/en) or [not a link](javascript:alert(1)).",
      ].join("\n"),
      cards: [],
      citations: [],
      source_url: null,
      allow_follow_up: true,
    });
    await raise("paste-complete", { session_id: session });
    const panel = page.locator("[data-answer-panel]");
    await expect.poll(() => panel.locator("h2").textContent(), eventually).toBe("How tall is the Eiffel Tower?");
    // The spoken words leave 250 ms after the session's end.
    await expect.poll(() => page.locator("[data-live-words]").count(), eventually).toBe(0);
    expect(await panel.locator("a").evaluateAll((as) => as.map((a) => a.getAttribute("href")))).toEqual(["https://www.toureiffel.paris/en"]);
    await shoot(page, "answer-panel");

    await panel.getByRole("link", { name: "the official site" }).click();
    await expect
      .poll(async () => ((await testState(core!)).platform?.opener?.state as { opened?: string[] } | undefined)?.opened ?? [], eventually)
      .toContain("https://www.toureiffel.paris/en");
    expect(page.url()).not.toContain("toureiffel");
  });
});

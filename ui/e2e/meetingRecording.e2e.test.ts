// A meeting recorded and a file imported from the Meetings page, in real Chromium against the real
// core on the simulated desktop: local AI is set up from the meeting mode dialog (the loopback model
// host and its engine stand-in), the microphone plays a recording of speech and a pause, and the
// recorder window's page (opened as the core made it) shows the clock, the meter moving with the
// voice and the people live until it ends the meeting; the meeting then opens with the words the
// engine heard. Fully Cloud records the same way, streaming its audio to the loopback realtime
// speech service for live captions, and, ended, follows the cloud pass of the loopback maker API
// to the cloud's transcript. A file picked in the scripted chooser imports with
// its progress in its row.
// PAGE_SHOTS=<dir> keeps screenshots of the recorder and the imported row.
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { openWindow, type WindowPage } from "./support/browser";
import { eventually, storedSetting } from "./support/eventually";
import { toneWav } from "./support/meetings";
import { signedInSuite } from "./support/signedInSuite";

const SPEECH = "Recordings/standup.wav";
const TALK = "Recordings/Design review.wav";
// What the engine stand-in of the loopback model host hears in every piece.
const HEARD = /fellow Americans/;
// The cloud's transcript of a whole recording, as the loopback maker API answers it.
const CLOUD_HEARD = ["Shall we start?", "Yes, go ahead."];
const shots = process.env.PAGE_SHOTS;

/** `times` sentences: `seconds` of a voice-like tone and a second's pause each, as one mono WAV at 16 kHz. */
function sentences(times: number, seconds: number): Uint8Array {
  const voice = Buffer.from(toneWav(seconds, 16_000)).subarray(44);
  const pause = Buffer.alloc(16_000 * 2);
  const out = Buffer.concat([Buffer.from(toneWav(0, 16_000)), ...Array.from({ length: times }, () => [voice, pause]).flat()]);
  out.writeUInt32LE(out.length - 8, 4);
  out.writeUInt32LE(out.length - 44, 40);
  return out;
}

describe("recording and importing from the Meetings page", () => {
  const suite = signedInSuite({
    page: "meetings",
    services: { models: {} },
    files: { [SPEECH]: sentences(12, 5), [TALK]: toneWav(150, 8000) },
    beforeSignIn: async (core) => {
      const mic = await core.control("POST", "/__test/platform", {
        facility: "audio",
        action: "devices",
        devices: [{ name: "Desk microphone", wav: join(core.home, SPEECH), format: "i16" }],
        default: "Desk microphone",
      });
      expect(mic.status, mic.body).toBe(200);
    },
  });
  const dialog = () => suite.main.page.locator("[role=dialog]");
  const mainButton = () => dialog().locator(".mode-dialog__actions .kit-button.is-primary");

  /** Answers the computer-audio question with the microphone alone, where the desktop asks it, and
   * waits for the new meeting's row. */
  const microphoneOnly = async (page: Page) => {
    const ask = page.getByRole("button", { name: "Microphone only" });
    await expect.poll(async () => (await ask.count()) + (await page.locator(".meetings-row .is-live").count()), eventually).toBeGreaterThan(0);
    if (await ask.count()) await ask.click();
    await page.locator(".meetings-row .is-live").waitFor({ timeout: 10_000 });
  };
  /** The recorder window the core made for the recording under way, its page as the core serves it
   * (made as the recording starts, a moment after the meeting shows in the list). */
  const openRecorder = async () => {
    let address = "";
    await expect
      .poll(async () => {
        const made = await suite.core.control("POST", "/__test/page-url", { label: "recorder" });
        if (made.status === 200) address = (JSON.parse(made.body) as { url: string }).url;
        return made.status;
      }, eventually)
      .toBe(200);
    return openWindow(suite.browser, address, { context: { viewport: { width: 400, height: 268 }, reducedMotion: "reduce" } });
  };
  /** The largest bar of the meter, as a share of its half. */
  const tallest = async (recorder: Page) =>
    Math.max(...(await meter(recorder)).match(/scaleY\(([\d.]+)\)/g)!.map((s) => Number(s.slice(7, -1))));

  /** The meter's bar heights as drawn: the user's side, then the other side. */
  const meter = (recorder: Page) =>
    recorder.locator(".rec-card .rec-meter__bar").evaluateAll((bars) => bars.map((b) => (b as SVGElement).style.transform).join(" "));

  it("records with local AI: the recorder shows the meter and the people, and the meeting opens with its transcript", async () => {
    const { page } = suite.main;
    await page.getByRole("button", { name: "Start meeting" }).click();
    await dialog().getByRole("radio").filter({ hasText: "Fully Local" }).click();
    await mainButton().click();
    await page.getByRole("button", { name: "Download and set up" }).click();
    // Local AI comes up from the model host and the dialog starts the meeting by itself; the
    // computer's audio is not asked for.
    await expect.poll(() => dialog().count(), { ...eventually, timeout: 30_000 }).toBe(0);
    await microphoneOnly(page);
    const row = page.locator(".meetings-row").first();

    let recorder: WindowPage | undefined;
    try {
      recorder = await openRecorder();
      const rec = recorder.page;
      const card = rec.locator(".rec-card");
      await card.waitFor({ timeout: 10_000 });
      await expect.poll(() => card.locator(".rec-card__label").textContent(), eventually).toBe("Meeting");
      // Linux screens have no notch: the card docks at the top of the screen.
      await expect.poll(() => card.getByRole("button", { name: "Dock at the top of the screen" }).count(), eventually).toBe(1);
      await expect.poll(() => card.locator(".rec-card__time").textContent(), eventually).toMatch(/^0:[0-5]\d$/);
      // The meter follows the voice: its bars change from one moment to the next, and some stand tall.
      const first = await meter(rec);
      await expect.poll(() => meter(rec), eventually).not.toBe(first);
      await expect.poll(() => tallest(rec), eventually).toBeGreaterThan(0.3);
      // The people: the user, and once the engine has heard the first words, they are the caption.
      await expect.poll(() => card.locator(".rec-pill").textContent(), eventually).toContain("1 person");
      await expect.poll(() => card.locator(".rec-caption__text").textContent(), { ...eventually, timeout: 20_000 }).toMatch(HEARD);
      expect(await card.locator(".rec-caption__name").textContent()).toBe("You");
      await rec.locator(".rec-pill").click();
      await expect.poll(() => rec.locator(".rec-person .rec-person__name").allTextContents(), eventually).toEqual(["You"]);
      if (shots) await rec.screenshot({ path: join(shots, "recorder-recording.png") });
      await rec.locator(".rec-pill").click();

      // Ended from the recorder: the meeting is ready in the list and opens with what was said.
      await rec.getByRole("button", { name: "End" }).click();
      await expect.poll(() => row.locator(".meetings-row__preview").textContent(), { ...eventually, timeout: 20_000 }).toMatch(HEARD);
    } finally {
      await recorder?.context.close();
    }
    await row.click();
    await page.getByRole("tab", { name: "Transcript" }).click();
    await page.getByRole("tab", { name: "Transcript", selected: true }).waitFor();
    await expect.poll(() => page.locator(".meetings-turn__text").first().textContent(), eventually).toMatch(HEARD);
  });

  it("records in Fully Cloud: the recorder shows the meter and the people, and the cloud's transcript follows", async () => {
    const { page } = suite.main;
    await page.getByRole("button", { name: "Start meeting" }).click();
    await dialog().getByRole("radio").filter({ hasText: "Fully Cloud" }).click();
    await mainButton().click();
    await storedSetting(suite.core, "meetingMode").toBe("cloud");
    await microphoneOnly(page);
    const row = page.locator(".meetings-row").first();

    let recorder: WindowPage | undefined;
    try {
      recorder = await openRecorder();
      const card = recorder.page.locator(".rec-card");
      await card.waitFor({ timeout: 10_000 });
      const first = await meter(recorder.page);
      await expect.poll(() => meter(recorder!.page), eventually).not.toBe(first);
      await expect.poll(() => tallest(recorder!.page), eventually).toBeGreaterThan(0.3);
      await expect.poll(() => card.locator(".rec-pill").textContent(), eventually).toContain("1 person");
      await expect.poll(() => card.locator(".rec-card__time").textContent(), eventually).toMatch(/^0:0[2-9]$/);
      await recorder.page.getByRole("button", { name: "End" }).click();
    } finally {
      await recorder?.context.close();
    }
    // The whole recording goes to the cloud, whose transcript the meeting then holds.
    await expect.poll(() => row.locator(".meetings-row__preview").count(), { ...eventually, timeout: 30_000 }).toBe(1);
    expect(suite.services.requests().some((r) => r.method === "POST" && r.path.startsWith("/v1/meetings/transcribe"))).toBe(true);
    // While it ran, the recording streamed to the realtime speech service and ended its stream.
    const stream = suite.services.speechStreams().at(-1);
    expect(stream?.audioChunks).toBeGreaterThan(0);
    expect(stream?.finalCommit).toBe(true);
    await row.click();
    await page.getByRole("tab", { name: "Transcript" }).click();
    await expect.poll(() => page.locator(".meetings-turn__text").allTextContents(), eventually).toEqual(CLOUD_HEARD);
  });

  it("imports a file picked in the chooser and shows its progress in its row", async () => {
    const { page } = suite.main;
    await suite.core.control("POST", "/__test/platform", { facility: "open_dialog", path: join(suite.core.home, TALK) });
    // Every text the list's rows show while the import runs, however briefly.
    await page.locator(".meetings-list").evaluate((list) => {
      const seen: string[] = [];
      (window as unknown as { rowTexts: string[] }).rowTexts = seen;
      const note = () => {
        list.querySelectorAll(".meetings-row__line").forEach((line) => {
          if (!seen.includes(line.textContent ?? "")) seen.push(line.textContent ?? "");
        });
      };
      new MutationObserver(note).observe(list, { subtree: true, childList: true, characterData: true });
    });
    await page.getByRole("button", { name: "Import or transcribe" }).click();
    await page.getByRole("menuitem", { name: /Import a file/ }).click();
    await dialog().getByRole("radio").filter({ hasText: "Fully Local" }).click();
    await mainButton().click();
    const row = page.locator(".meetings-row", { hasText: "Design review" });
    await row.waitFor({ timeout: 10_000 });
    if (shots) await page.screenshot({ path: join(shots, "meetings-importing.png") });
    await expect.poll(() => row.locator(".meetings-row__preview").textContent(), { ...eventually, timeout: 30_000 }).toMatch(HEARD);
    // Two and a half minutes in three pieces on this computer: the row counted them off.
    const seen = await page.evaluate(() => (window as unknown as { rowTexts: string[] }).rowTexts);
    expect(seen.filter((t) => /^Transcribing · [12] of 3 min$/.test(t)).length, seen.join(" | ")).toBeGreaterThan(0);
  });
});

// A cloud meeting finishing, in real Chromium against the real core: ended from the recorder
// window's page, the meeting's row follows the cloud pass, a start meanwhile tells the user why it
// waits, and once the loopback maker API has answered the meeting shows the cloud's transcript and
// the next meeting starts. PAGE_SHOTS=<dir> keeps a screenshot of the page with its message.
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { openWindow } from "./support/browser";
import { eventually } from "./support/eventually";
import { toneWav } from "./support/meetings";
import { signedInSuite } from "./support/signedInSuite";

const MIC = "Recordings/microphone.wav";
const TRANSCRIPT = {
  speakers: ["spk_0"],
  turns: [{ speakerId: "spk_0", start: 0, end: 2, text: "Thanks for joining, everyone." }],
};
const STILL_FINISHING = "The last meeting is still being transcribed. You can start a new one when it's ready.";

describe("a cloud meeting finishing on the Meetings page", () => {
  const suite = signedInSuite({
    page: "meetings",
    files: { [MIC]: toneWav(60, 16000) },
    beforeSignIn: async (core) => {
      const set = await core.control("POST", "/__test/platform", {
        facility: "audio",
        action: "devices",
        devices: [{ name: "Desk Mic", wav: join(core.home, MIC) }],
        default: "Desk Mic",
      });
      expect(set.status).toBe(200);
    },
  });
  const notice = () => suite.main.page.locator(".meetings-notice span").first();
  const rows = () => suite.main.page.locator(".meetings-row");

  /** Starts a meeting in Fully Cloud from the page, with the microphone alone (the desktop was never asked
   * about the computer's audio, so the page asks every time). */
  const startFromPage = async () => {
    const { page } = suite.main;
    await page.getByRole("button", { name: "Start meeting" }).click();
    const dialog = page.locator("[role=dialog]");
    await dialog.getByRole("radio").filter({ hasText: "Fully Cloud" }).click();
    await dialog.locator(".mode-dialog__actions .kit-button.is-primary").click();
    await page.getByRole("button", { name: "Microphone only" }).click();
  };

  it("keeps the slot through the cloud pass, says why a start waits, then shows the cloud's transcript", async () => {
    const { page } = suite.main;
    await suite.services.setStatus("POST", "/v1/meetings/transcribe", 200, TRANSCRIPT, 8000);
    await startFromPage();
    await expect.poll(() => rows().count(), eventually).toBe(1);

    // Two seconds recorded, seen on the recorder window's clock; the recorder window ends the meeting.
    const recorder = await openWindow(suite.browser, await suite.core.windowUrl("recorder"), { debugBridge: true });
    try {
      const clock = recorder.page.locator(".rec-card__time, .rec-strip__clock").first();
      await expect.poll(() => clock.textContent(), { timeout: 20_000 }).toMatch(/^0:0[2-9]$/);
      // The stop closes the recorder window, so its answer may never reach this page.
      await recorder.page.evaluate(() => {
        void window.__sorvaneBridge!.call("meeting_record_stop", {});
      });
    } finally {
      await recorder.context.close().catch(() => {});
    }

    // The row follows the cloud pass, and a new start meanwhile says why it waits.
    const line = rows().first().locator(".meetings-row__line");
    await expect.poll(() => line.textContent(), eventually).toMatch(/^(Preparing audio…|Uploading · \d+%|Transcribing in the cloud…)$/);
    await startFromPage();
    await expect.poll(() => notice().textContent(), eventually).toBe(STILL_FINISHING);
    expect(await rows().count()).toBe(1);
    if (process.env.PAGE_SHOTS) await page.screenshot({ path: join(process.env.PAGE_SHOTS, "meetings-finishing.png") });

    // The cloud answered: the progress goes and the meeting holds the cloud's transcript.
    await expect.poll(() => page.locator("[data-import-progress]").count(), { timeout: 30_000 }).toBe(0);
    await expect.poll(() => rows().first().locator(".meetings-row__preview").textContent(), eventually).toContain("Thanks for joining");
    await startFromPage();
    await expect.poll(() => rows().count(), eventually).toBe(2);
  });
});

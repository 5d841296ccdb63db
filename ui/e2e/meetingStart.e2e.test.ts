// Starting meetings from the Meetings page in real Chromium against the real core, with the
// loopback model service behind the on-device engine: the meeting mode dialog in each of its ways
// in, each mode's readiness from the engine's status, the keyboard, the link check, the file
// chooser, and local AI set up from the dialog until the meeting starts. Whether the core then
// records or imports is its own business: the page shows the new meeting or the core's refusal.
// PAGE_SHOTS=<dir> keeps screenshots of the consent and enabling views.
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { testState } from "./support/core";
import { eventually, storedSetting } from "./support/eventually";
import { differenceFromGolden } from "./support/images";
import { signedInSuite } from "./support/signedInSuite";

const goldenDir = fileURLToPath(new URL("./golden", import.meta.url));

/** What the page shows after a confirmed start: the computer-audio question, its message, or the new meeting in the list. */
async function outcome(page: Page): Promise<string> {
  if (await page.locator('[data-testid="confirm-scrim"]').count()) return "prompt";
  const notice = page.locator(".meetings-notice span").first();
  if (await notice.count()) return `message: ${await notice.textContent()}`;
  return (await page.locator(".meetings-row").count()) > 0 ? "meeting" : "nothing";
}

/** Waits for a confirmed start's outcome, answering the computer-audio question with the microphone
 * alone where the desktop has not been asked yet. */
async function settled(page: Page) {
  await expect.poll(() => outcome(page), eventually).not.toBe("nothing");
  if ((await outcome(page)) === "prompt") await page.getByRole("button", { name: "Microphone only" }).click();
  await expect.poll(() => outcome(page), eventually).toMatch(/^(meeting|message: )/);
}

describe("starting a meeting from the Meetings page", () => {
  const suite = signedInSuite({ page: "meetings", services: { models: {} } });
  const dialog = () => suite.main.page.locator("[role=dialog]");
  const cards = () => dialog().getByRole("radio");
  const selected = () => dialog().locator('[role=radio][aria-checked="true"] .mode-card__name').textContent();
  const mainButton = () => dialog().locator(".mode-dialog__actions .kit-button.is-primary");
  const dismiss = async () => {
    const close = suite.main.page.getByRole("button", { name: "Dismiss" });
    if (await close.count()) await close.click();
  };

  it("opens on the stored mode with each mode's readiness, follows the keyboard and looks finished", async () => {
    const { page } = suite.main;
    await page.getByRole("button", { name: "Start meeting" }).click();
    await dialog().waitFor();
    expect(await dialog().locator(".mode-dialog__title").textContent()).toBe("Start a meeting");
    expect(await cards().locator(".mode-card__name").allTextContents()).toEqual(["Fully Local", "Hybrid", "Fully Cloud"]);
    // The test catalogue's packs are 1 MB each and nothing is downloaded yet.
    expect(await cards().locator(".mode-card__status").allTextContents()).toEqual([
      "Needs local AI · 1 MB download",
      "Needs local AI · 1 MB download",
      "Ready",
    ]);
    expect(await selected()).toBe("Fully Cloud");
    const shot = await page.screenshot({ animations: "disabled" });
    expect(await differenceFromGolden(page, shot, join(goldenDir, "meeting-mode-dialog.png"))).toBeLessThan(0.03);

    // The arrows move the choice without wrapping; a mode to download continues to consent.
    await page.keyboard.press("ArrowLeft");
    expect(await selected()).toBe("Hybrid");
    expect(await mainButton().textContent()).toBe("Continue");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowLeft");
    expect(await selected()).toBe("Fully Local");
    await page.keyboard.press("Enter");
    await expect.poll(() => dialog().locator(".mode-dialog__title").textContent(), eventually).toBe("Set up local AI?");
    await page.getByRole("button", { name: "Not now" }).click();
    expect(await selected()).toBe("Fully Local");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    expect(await selected()).toBe("Fully Cloud");
    expect(await mainButton().textContent()).toBe("Start meeting");
    // Escape and a press on the backdrop close the dialog and start nothing.
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog().count(), eventually).toBe(0);
    await page.getByRole("button", { name: "Start meeting" }).click();
    await page.mouse.click(8, 8);
    await expect.poll(() => dialog().count(), eventually).toBe(0);
    expect(await outcome(page)).toBe("nothing");

    // Enter confirms the chosen mode: it is stored, and the page shows what the core did with the start.
    await page.getByRole("button", { name: "Start meeting" }).click();
    await dialog().waitFor();
    await page.keyboard.press("Enter");
    await expect.poll(() => dialog().count(), eventually).toBe(0);
    await storedSetting(suite.core, "meetingMode").toBe("cloud");
    await settled(page);
    await dismiss();
  });

  it("imports from a link only once it is a web address", async () => {
    const { page } = suite.main;
    await page.getByRole("button", { name: "Import or transcribe" }).click();
    expect(await page.getByRole("menuitem").allTextContents()).toEqual([
      "Import a fileAudio or video, up to 60 minutes",
      "Import from a linkYouTube, Vimeo, podcasts, and more",
      "Transcribe computer audioWhatever this computer is playing",
    ]);
    await page.getByRole("menuitem", { name: /Import from a link/ }).click();
    const field = page.getByLabel("Link to import");
    await expect.poll(() => field.evaluate((el) => el === document.activeElement), eventually).toBe(true);
    for (const text of ["ftp://example.com/talk.mp3", "not a link", "javascript:alert(1)"]) {
      await field.fill(text);
      expect(await mainButton().isDisabled()).toBe(true);
    }
    await field.press("Enter");
    expect(await dialog().count()).toBe(1);
    await field.fill("  https://vimeo.com/76979871  ");
    expect(await mainButton().isDisabled()).toBe(false);
    await field.press("Enter");
    await expect.poll(() => dialog().count(), eventually).toBe(0);
    await expect.poll(() => outcome(page), eventually).not.toBe("nothing");
    await dismiss();
  });

  it("asks the desktop's file chooser for one recording of the audio and video kinds", async () => {
    const { page } = suite.main;
    const asked = async () => ((await testState(suite.core)).platform?.open_dialog?.calls ?? []) as Array<{ filters: unknown }>;
    const openImport = async () => {
      await page.getByRole("button", { name: "Import or transcribe" }).click();
      await page.getByRole("menuitem", { name: /Import a file/ }).click();
      expect(await dialog().locator(".mode-dialog__title").textContent()).toBe("Import a recording");
      await mainButton().click();
    };
    // Nothing chosen: nothing is imported and nothing is said.
    await openImport();
    await expect.poll(async () => (await asked()).length, eventually).toBe(1);
    expect((await asked())[0]!.filters).toEqual([{ name: "Audio or video", extensions: ["m4a", "mp3", "wav", "aac", "flac", "mp4", "mov", "m4v"] }]);
    expect(await outcome(page)).toBe("nothing");
    await suite.core.control("POST", "/__test/platform", { facility: "open_dialog", path: "/tmp/quarterly review.m4a" });
    await openImport();
    await expect.poll(async () => (await asked()).length, eventually).toBe(2);
    await expect.poll(() => outcome(page), eventually).not.toBe("nothing");
    await dismiss();
  });

  it("sets up local AI from the dialog, follows the engine and starts once Fully Local is ready", async () => {
    const { page } = suite.main;
    await page.getByRole("button", { name: "Start meeting" }).click();
    await cards().filter({ hasText: "Fully Local" }).click();
    await mainButton().click();
    expect(await dialog().locator(".mode-dialog__lead").textContent()).toBe(
      "Fully Local runs on this computer with Zoviririz. Sorvane will download Polished (1 MB) once, then start it whenever a meeting needs it.",
    );
    expect(await dialog().locator(".mode-dialog__facts li").allTextContents()).toEqual([
      "Your dictation stays as it is. Meetings use local AI on their own.",
      "Uses about 6 GB of memory while a meeting runs, then frees it.",
      "You can delete the download anytime in Zoviririz.",
    ]);
    if (process.env.PAGE_SHOTS) await page.screenshot({ path: join(process.env.PAGE_SHOTS, "meeting-mode-consent.png") });
    await page.getByRole("button", { name: "Download and set up" }).click();
    // The enabling view shows until the engine reports the pack ready; then the dialog confirms by itself.
    await expect.poll(() => dialog().count(), { ...eventually, timeout: 30_000 }).toBe(0);
    await storedSetting(suite.core, "meetingMode").toBe("local");
    await settled(page);
    await dismiss();
    await page.getByRole("button", { name: "Start meeting" }).click();
    expect(await selected()).toBe("Fully Local");
    expect(await cards().locator(".mode-card__status").allTextContents()).toEqual(["Local AI ready", "Local AI ready", "Ready"]);
    await page.keyboard.press("Escape");
  });
});

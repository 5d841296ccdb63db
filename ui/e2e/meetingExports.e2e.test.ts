// A meeting leaving the program, in real Chromium against the real core: the summary and the
// transcript copied as Markdown by the bar's copy button, the transcript saved as a text file and the
// notes as a PDF from the share menu through `meeting_save_file` (the simulated save dialog picks the
// place), the PDF part of the page fetched only for the first PDF, and the PDF's pages rendered with
// poppler and compared with golden images.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  fullSummaryMeeting,
  longSummaryMeeting,
  namedRunsMeeting,
  nullTextsMeeting,
  singleVoiceMeeting,
} from "../src/meetings/exports/fixtures";
import { summaryMarkdown, transcriptMarkdown } from "../src/meetings/exports/markdown";
import type { ExportMeeting } from "../src/meetings/meetingText";
import { transcriptText } from "../src/meetings/exports/plainTextTranscript";
import { launchBrowser } from "./support/browser";
import { startCore, testState, type Core } from "./support/core";
import { eventually } from "./support/eventually";
import { differenceFromGolden } from "./support/images";
import { meetingFolder, meetingRecord } from "./support/meetings";
import { startLoopbackServices, type LoopbackServices } from "./support/services";
import { servicesEnv, signInOn } from "./support/signIn";

const goldenDir = fileURLToPath(new URL("./golden", import.meta.url));
const HOUR = 3_600_000;
const BASE = Date.parse("2026-12-14T15:05:00Z");

// Newest first in the list, each with its own id.
const MEETINGS: Array<{ id: string; row: string; meeting: ExportMeeting }> = [
  { id: "a1111111-1111-4111-8111-111111111111", row: "Morning notes", meeting: { ...singleVoiceMeeting, createdAtMs: BASE } },
  { id: "a2222222-2222-4222-8222-222222222222", row: "Weekly sync", meeting: { ...namedRunsMeeting, createdAtMs: BASE - HOUR } },
  { id: "a3333333-3333-4333-8333-333333333333", row: "Untitled meeting", meeting: { ...nullTextsMeeting, createdAtMs: BASE - 2 * HOUR } },
  { id: "a4444444-4444-4444-8444-444444444444", row: "Launch review", meeting: { ...fullSummaryMeeting, createdAtMs: BASE - 3 * HOUR } },
  {
    id: "a5555555-5555-4555-8555-555555555555",
    row: "Quarterly planning: launch, hiring and budget",
    meeting: { ...longSummaryMeeting, createdAtMs: BASE - 4 * HOUR },
  },
];
const byRow = (row: string) => MEETINGS.find((m) => m.row === row)!;

const files: Record<string, string> = {};
for (const { id, meeting } of MEETINGS) {
  files[`${meetingFolder(id)}/meeting.json`] = JSON.stringify(meetingRecord({ id, ...meeting }), null, 2);
}

/** Intl writes some spaces as no-break spaces, and Node's and Chromium's may differ there. */
const spaces = (text: string) => text.replace(/[\u00a0\u202f]/g, " ");

describe("meeting exports against the core", () => {
  let services: LoopbackServices | undefined;
  let core: Core | undefined;
  let browser: Browser | undefined;
  let context: BrowserContext | undefined;
  let page: Page;
  const requested: string[] = [];
  const out = mkdtempSync(join(tmpdir(), "sorvane-exports-"));

  beforeAll(async () => {
    services = await startLoopbackServices(15_000);
    core = await startCore({ env: servicesEnv(services), files });
    browser = await launchBrowser();
    context = await browser.newContext({ timezoneId: "UTC", locale: "en-US", viewport: { width: 1340, height: 850 } });
    await context.grantPermissions(["clipboard-read", "clipboard-write"]);
    await context.addInitScript(() => {
      window.__SORVANE_BRIDGE_DEBUG__ = true;
    });
    page = await context.newPage();
    page.on("request", (request) => requested.push(new URL(request.url()).pathname));
    await page.goto(await core.windowUrl("main"), { timeout: 20_000 });
    await signInOn(page, browser, core, services);
    await page.locator('[data-page-id="meetings"]').click();
    await page.locator(".meetings-row").first().waitFor({ timeout: 15_000 });
  }, 90_000);

  afterAll(async () => {
    await context?.close().catch(() => {});
    await browser?.close().catch(() => {});
    await core?.dispose();
    await services?.stop();
    rmSync(out, { recursive: true, force: true });
  });

  const open = async (row: string, view: "summary" | "transcript") => {
    await page.locator(".meetings-list .meetings-row", { hasText: row }).first().click();
    const title = byRow(row).meeting.title.trim();
    await expect.poll(async () => (await page.getByLabel("Meeting title").inputValue()).trim(), eventually).toBe(title);
    await page.getByRole("tab", { name: view === "summary" ? "AI Summary" : "Transcript" }).click();
    await page.getByRole("tab", { name: view === "summary" ? "AI Summary" : "Transcript", selected: true }).waitFor();
  };
  const press = (name: string) => page.getByRole("button", { name, exact: true }).click();
  const menu = () => page.getByRole("dialog", { name: "Share or save this meeting" });
  /** Saves from the share menu; its entry reads "Summary as PDF" or "Transcript as text". */
  const saveFromMenu = async (entry: string) => {
    if (!(await menu().isVisible())) await press("Share or save");
    await menu().getByRole("button", { name: entry }).click();
  };
  const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
  const chooseSavePlace = async (answer: { path: string } | { answer: "cancelled" | "failed" }) => {
    const scripted = await core!.control("POST", "/__test/platform", { facility: "save_dialog", ...answer });
    expect(scripted.status, scripted.body).toBe(200);
  };
  const dialogAsked = async () =>
    ((await testState(core!)).platform.save_dialog.calls as Array<Record<string, string>>).map((c) => `${c.fileName} (${c.filterName})`);
  const pdfPartLoads = () => requested.filter((path) => /\/assets\/notesPdf-[\w-]+\.js$/.test(path)).length;

  it.each(MEETINGS.map((m) => [m.row] as const))("copies the transcript of %s as Markdown", async (row) => {
    await open(row, "transcript");
    await page.evaluate(() => navigator.clipboard.writeText(""));
    await press("Copy transcript");
    await expect.poll(clipboard, eventually).toBe(transcriptMarkdown(byRow(row).meeting));
  });

  it.each(["Launch review", "Quarterly planning: launch, hiring and budget"])("copies the summary of %s as Markdown", async (row) => {
    await open(row, "summary");
    await press("Copy summary");
    await expect.poll(clipboard, eventually).toBe(summaryMarkdown(byRow(row).meeting));
  });

  it.each([
    ["Weekly sync", "Weekly sync.txt"],
    ["Untitled meeting", "Meeting transcript.txt"],
  ])("saves the transcript of %s as text where the dialog points", async (row, proposed) => {
    const target = join(out, `${proposed.replace(/\W/g, "")}.final`);
    const before = (await dialogAsked()).length;
    await chooseSavePlace({ path: target });
    await open(row, "transcript");
    await saveFromMenu("Transcript as text");
    // The dialog's name gets the text extension.
    const written = target.replace(/\.final$/, ".txt");
    await expect.poll(() => existsSync(written), eventually).toBe(true);
    await expect.poll(() => spaces(readFileSync(written, "utf8")), eventually).toBe(
      spaces(transcriptText(byRow(row).meeting, { locale: "en-US", timeZone: "UTC" })),
    );
    expect((await dialogAsked()).slice(before)).toEqual([`${proposed} (Text)`]);
  });

  it("makes the notes PDF only when asked: three LETTER pages, numbered, that look as designed", async () => {
    expect(pdfPartLoads()).toBe(0);
    const target = join(out, "notes.pdf");
    await chooseSavePlace({ path: target });
    await open("Quarterly planning: launch, hiring and budget", "summary");
    expect(pdfPartLoads()).toBe(0);
    await saveFromMenu("Summary as PDF");
    await expect.poll(() => existsSync(target) && readFileSync(target).length > 0, eventually).toBe(true);
    expect(pdfPartLoads()).toBe(1);
    expect((await dialogAsked()).at(-1)).toBe("Quarterly planning - launch, hiring and budget.pdf (PDF)");

    const pdf = readFileSync(target);
    expect(pdf.subarray(0, 5).toString("latin1")).toBe("%PDF-");
    const info = execFileSync("pdfinfo", [target], { encoding: "utf8" });
    expect(info).toMatch(/^Pages:\s+3$/m);
    expect(info).toMatch(/^Page size:\s+612 x 792 pts/m);
    expect(info).toMatch(/^Title:\s+Quarterly planning: launch, hiring and budget$/m);
    const pages = execFileSync("pdftotext", ["-layout", target, "-"], { encoding: "utf8" }).split("\f").slice(0, 3);
    pages.forEach((text, i) => expect(text).toMatch(new RegExp(`${i + 1} of 3\\s*$`)));

    execFileSync("pdftoppm", ["-r", "60", "-png", target, join(out, "page")]);
    for (const n of [1, 2, 3]) {
      const shot = readFileSync(join(out, `page-${n}.png`));
      expect(await differenceFromGolden(page, shot, join(goldenDir, `meeting-notes-${n}.png`))).toBeLessThan(0.01);
    }

    // A second PDF reuses the part already loaded.
    await chooseSavePlace({ path: join(out, "again.pdf") });
    await open("Launch review", "summary");
    await saveFromMenu("Summary as PDF");
    await expect.poll(() => existsSync(join(out, "again.pdf")), eventually).toBe(true);
    expect(pdfPartLoads()).toBe(1);
  });

  it("writes nothing when the dialog is cancelled, and says so when saving failed", async () => {
    const asked = (await dialogAsked()).length;
    await chooseSavePlace({ answer: "cancelled" });
    await open("Weekly sync", "transcript");
    await saveFromMenu("Transcript as text");
    await expect.poll(async () => (await dialogAsked()).length, eventually).toBe(asked + 1);
    await menu().getByRole("button", { name: "Transcript as text" }).and(page.locator(":enabled")).waitFor();
    expect(await menu().getByRole("alert").count()).toBe(0);

    await chooseSavePlace({ answer: "failed" });
    await saveFromMenu("Transcript as text");
    await expect.poll(() => menu().getByRole("alert").textContent(), eventually).toBe("Couldn’t save the transcript. Try again.");
  });
});

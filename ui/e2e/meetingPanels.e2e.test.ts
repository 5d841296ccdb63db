// The open meeting's AI panels in real Chromium against the real core, with the loopback maker
// API writing notes and answering questions and the loopback account service taking shares.
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./support/browser";
import { startCore, type Core } from "./support/core";
import { eventually } from "./support/eventually";
import { meetingFolder, meetingRecord } from "./support/meetings";
import { startLoopbackServices, type LoopbackServices } from "./support/services";
import { servicesEnv, signInOn } from "./support/signIn";

const NOW = Date.parse("2026-12-15T20:00:00Z");
const ID = "77777777-7777-4777-8777-777777777777";
// A title past the 200 units a share carries, with a pair of surrogates across the cut.
const TITLE = `Design standup ${"x".repeat(184)}😀 and more`;
const turn = (speakerId: string, start: number, end: number, text: string) => ({ speakerId, start, end, text });

const STANDUP = meetingRecord({
  id: ID,
  title: TITLE,
  createdAtMs: NOW - 3_600_000,
  durationSeconds: 75,
  speakers: [
    { id: "s1", name: "Ana Ruiz" },
    { id: "s2", name: null },
  ],
  turns: [turn("s1", 65, 70, "Morning, let's go through the mockups."), turn("s2", 70, 75, "The new icons are ready.")],
});

describe("the meeting's AI panels against the core", () => {
  let services: LoopbackServices | undefined;
  let core: Core | undefined;
  let browser: Browser | undefined;
  let context: BrowserContext | undefined;
  let page: Page;

  beforeAll(async () => {
    services = await startLoopbackServices(15_000);
    core = await startCore({ env: servicesEnv(services), files: { [`${meetingFolder(ID)}/meeting.json`]: JSON.stringify(STANDUP) } });
    browser = await launchBrowser();
    context = await browser.newContext({ timezoneId: "America/New_York", locale: "en-US", viewport: { width: 1340, height: 850 }, reducedMotion: "reduce" });
    await context.addInitScript(() => {
      window.__SORVANE_BRIDGE_DEBUG__ = true;
    });
    page = await context.newPage();
    await page.goto(await core.windowUrl("main"), { timeout: 20_000 });
    await signInOn(page, browser, core, services);
    await page.locator('[data-page-id="meetings"]').click();
    await page.locator(".meetings-row", { hasText: "Design standup" }).click();
    await page.getByRole("tab", { name: "AI Summary", selected: true }).waitFor({ timeout: 15_000 });
  }, 90_000);

  afterAll(async () => {
    await context?.close().catch(() => {});
    await browser?.close().catch(() => {});
    await core?.dispose();
    await services?.stop();
  });

  const stored = async () => JSON.parse(await readFile(join(core!.home, meetingFolder(ID), "meeting.json"), "utf8"));
  const summary = () => page.locator(".meeting-summary");

  it("writes the summary in the cloud and ticks an action item into the record", async () => {
    await summary().getByText("Get an overview, decisions, and action items, each linked to the moment it was said.").waitFor();
    await summary().getByRole("button", { name: "Write summary" }).click();
    await summary().getByRole("region", { name: "Action items" }).waitFor({ timeout: 20_000 });
    expect(await summary().locator("h3").allTextContents()).toEqual(["Highlights", "Action items1"]);
    expect(await summary().locator(".meeting-summary__overview").textContent()).toBe("Ana Ruiz opened the meeting.1:05");
    expect(await summary().locator(".meeting-summary__foot").textContent()).toMatch(/^Summary written in the cloud · Dec \d+, \d+:\d\d [AP]MWrite again$/);

    const box = summary().getByRole("checkbox", { name: "Done: Send the notes" });
    expect(await box.isChecked()).toBe(false);
    await box.click();
    await expect.poll(async () => (await stored()).summary.actionItems[0].done, eventually).toBe(true);
    await expect.poll(() => box.isChecked(), eventually).toBe(true);
    await summary().getByRole("button", { name: "Ana Ruiz at 1:05" }).first().click();
    await page.getByRole("tab", { name: "Transcript", selected: true }).waitFor();
  });

  it("answers a question beside the meeting and clears the thread", async () => {
    await page.getByRole("button", { name: "Ask Sorvane AI" }).click();
    const panel = page.getByRole("complementary", { name: "Ask Sorvane AI about this meeting" });
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label")), eventually).toBe("Question");
    await panel.getByRole("button", { name: "What did we decide?" }).click();
    await panel.locator(".meeting-ask__answer").waitFor({ timeout: 20_000 });
    expect(await panel.locator(".meeting-ask__question").allTextContents()).toEqual(["What did we decide?"]);
    expect(await panel.locator(".meeting-ask__answer").evaluate((a) => Array.from(a.children, (c) => `${c.tagName}:${c.textContent}`))).toEqual([
      "P:You asked: What did we decide?",
      "UL:It began here1:05",
    ]);
    expect((await stored()).chat.map((m: { role: string }) => m.role)).toEqual(["user", "assistant"]);
    expect(await page.evaluate(() => localStorage.getItem("meetings.askOpen"))).toBe("1");

    await panel.getByLabel("Question").fill("Anything else?");
    await panel.getByLabel("Question").press("Enter");
    await expect.poll(() => panel.locator(".meeting-ask__answer").count(), { timeout: 20_000 }).toBe(2);
    await panel.getByRole("button", { name: "Clear" }).click();
    await panel.getByRole("heading", { name: "Ask anything about this meeting" }).waitFor();
    await page.getByRole("button", { name: "Hide Sorvane AI" }).click();
    await panel.waitFor({ state: "hidden" });
  });

  it("asks from the dock under the meeting: the panel opens and answers the question", async () => {
    const field = page.getByRole("textbox", { name: "Ask Sorvane AI about this meeting" });
    expect(await field.getAttribute("placeholder")).toBe("Ask Sorvane AI about this meeting…");
    await field.fill("Who has the icons?");
    await page.getByRole("button", { name: "Ask", exact: true }).click();
    const panel = page.getByRole("complementary", { name: "Ask Sorvane AI about this meeting" });
    await panel.locator(".meeting-ask__answer").waitFor({ timeout: 20_000 });
    expect(await panel.locator(".meeting-ask__question").allTextContents()).toEqual(["Who has the icons?"]);
    expect(await panel.locator(".meeting-ask__answer p").first().textContent()).toBe("You asked: Who has the icons?");
    expect(await field.count()).toBe(0);
    expect(await page.evaluate(() => localStorage.getItem("meetings.askOpen"))).toBe("1");

    await panel.getByRole("button", { name: "Clear" }).click();
    await panel.getByRole("heading", { name: "Ask anything about this meeting" }).waitFor();
    await page.getByRole("button", { name: "Hide Sorvane AI" }).click();
    await panel.waitFor({ state: "hidden" });
    expect(await field.inputValue()).toBe("");
  });

  it("e-mails the summary through the account service and says Sent", async () => {
    await page.getByRole("button", { name: "Share or save" }).click();
    const menu = page.getByRole("dialog", { name: "Share or save this meeting" });
    expect(await menu.locator(".meeting-share__save").allTextContents()).toEqual(["Summary as PDF", "Transcript as text"]);
    const to = menu.getByLabel("Recipient's email");
    await to.fill("bounce@example.com");
    await menu.getByRole("button", { name: "Send" }).click();
    await menu.getByRole("alert").getByText("That address can’t receive email from Sorvane. Check it and try again.").waitFor();

    await to.fill("  ana@example.com ");
    await menu.getByRole("button", { name: "Send" }).click();
    await menu.getByRole("status").getByText("Sent").waitFor();
    const shared = () => services!.output().split("\n").find((l) => l.startsWith("shared-meeting ")) ?? null;
    await expect.poll(shared, eventually).not.toBeNull();
    const body = JSON.parse(shared()!.slice("shared-meeting ".length));
    expect(body.to).toBe("ana@example.com");
    expect(body.meeting.title).toBe(TITLE.slice(0, 199));
    expect(body.meeting).toMatchObject({ date: "Dec 15", minutes: 1, speakers: [{ id: "s1", name: "Ana Ruiz" }, { id: "s2", name: null }] });
    expect(body.meeting.when).toMatch(/^Tuesday, December 15, 2026 · 2:00 PM EST$/);
    expect(body.meeting.summary).toMatchObject({
      overview: "{s1} opened the meeting [0].",
      actionItems: [{ task: "Send the notes [0]", owner: "{s1}", due: "Friday", done: true }],
    });
    await menu.waitFor({ state: "detached", timeout: 10_000 });
  });
});

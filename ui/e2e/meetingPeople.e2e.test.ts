// A large meeting on the Meetings page in real Chromium against the real core: 70 speakers leave
// the summary in view (the first few people and "+N more"), and a turn the summary cites in its text
// and lists again shows its time once. PAGE_SHOTS=<dir> keeps screenshots of both states.
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { eventually } from "./support/eventually";
import { meetingFolder, meetingRecord } from "./support/meetings";
import { signedInSuite } from "./support/signedInSuite";

const NOW = Date.parse("2026-12-15T20:00:00Z");
const ID = "88888888-8888-4888-8888-888888888888";
const SPEAKERS = 70;
const shots = process.env.PAGE_SHOTS;

// Everyone says one line; the host (s1) and two panelists say more.
const speakers = Array.from({ length: SPEAKERS }, (_, i) => ({ id: `s${i + 1}`, name: i % 3 === 0 ? `Guest ${i + 1}` : null }));
const turns = speakers.map((s, i) => ({ speakerId: s.id, start: i * 10, end: i * 10 + (s.id === "s1" ? 9 : s.id === "s12" || s.id === "s40" ? 8 : 3), text: `Point ${i + 1}.` }));

const TOWN_HALL = meetingRecord({
  id: ID,
  title: "Town hall",
  createdAtMs: NOW - 3_600_000,
  durationSeconds: SPEAKERS * 10,
  speakers,
  turns,
  summary: {
    title: "Town hall",
    overview: "{s1} opened the town hall [0] and took questions from the room.",
    highlights: [{ text: "The budget passed [2].", refs: [2] }],
    decisions: [],
    actionItems: [{ task: "Publish the minutes [3]", owner: "{s1}", due: "Friday", refs: [3], done: false }],
    topics: [],
    openQuestions: [],
    speakerGuesses: [],
    namesHeard: [],
    engine: "cloud",
    createdAtMs: NOW - 3_000_000,
  },
});

describe("a meeting with many speakers", () => {
  const suite = signedInSuite({ page: "meetings", files: { [`${meetingFolder(ID)}/meeting.json`]: JSON.stringify(TOWN_HALL) } });
  let page: Page;

  beforeAll(async () => {
    page = suite.main.page;
    await page.locator(".meetings-row", { hasText: "Town hall" }).click();
    await page.getByRole("tab", { name: "AI Summary", selected: true }).waitFor({ timeout: 15_000 });
  });

  const strip = () => page.getByRole("group", { name: "People in this meeting" });
  const people = () => strip().locator(".meetings-person:not(.meetings-person--more)");

  it("shows the people who talked most and +N more, with the summary in view", async () => {
    expect(await people().allTextContents()).toEqual(["Guest 14%", "Speaker 21%", "Speaker 31%", "Guest 41%", "Speaker 124%", "Guest 404%"]);
    const more = strip().getByRole("button", { name: "+64 more" });
    expect(await more.getAttribute("aria-expanded")).toBe("false");
    const overview = page.locator(".meeting-summary__overview");
    const box = await overview.boundingBox();
    expect(box && box.y + box.height).toBeLessThan(800);
    if (shots) await page.screenshot({ path: `${shots}/meetings-many-people.png`, animations: "disabled" });

    await more.click();
    await expect.poll(() => people().count(), eventually).toBe(SPEAKERS);
    const fewer = strip().getByRole("button", { name: "Show fewer" });
    expect(await fewer.getAttribute("aria-expanded")).toBe("true");
    if (shots) await page.screenshot({ path: `${shots}/meetings-many-people-all.png`, animations: "disabled" });
    await fewer.click();
    await expect.poll(() => people().count(), eventually).toBe(6);
  });

  it("shows a turn the text cites and the summary lists once", async () => {
    const highlight = page.locator(".meeting-summary__section", { hasText: "Highlights" }).locator("li");
    expect(await highlight.locator(".meeting-cite-chip").allTextContents()).toEqual(["0:20"]);
    const action = page.locator(".meeting-summary__actions tbody tr");
    expect(await action.locator(".meeting-cite-chip").allTextContents()).toEqual(["0:30"]);
    expect(await action.locator(".meeting-summary__task").textContent()).toBe("Publish the minutes");
  });
});

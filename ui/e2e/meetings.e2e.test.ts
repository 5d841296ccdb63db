// The Meetings page in real Chromium against the real core: five stored meetings of the signed-in
// user (one voice with a recording, named runs with a full summary and a recording, untranscribed
// parts, a link with an unsafe address, a video link), and one meeting of another user.
// PAGE_SHOTS=<dir> keeps screenshots of the person popover and of the page in its paper tone.
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./support/browser";
import { dataDirIn, startCore, testState, type Core } from "./support/core";
import { eventually } from "./support/eventually";
import { differenceFromGolden } from "./support/images";
import { MEETINGS_USER, meetingFolder, meetingRecord, toneWav } from "./support/meetings";
import { startLoopbackServices, type LoopbackServices } from "./support/services";
import { servicesEnv, signInOn } from "./support/signIn";

const goldenDir = fileURLToPath(new URL("./golden", import.meta.url));
const ZONE = "America/New_York";
// 3 PM on Tuesday, December 15 in New York.
const NOW = Date.parse("2026-12-15T20:00:00Z");
const HOUR = 3_600_000;
const DAY = 24 * HOUR;

const ID = {
  memo: "11111111-1111-4111-8111-111111111111",
  review: "22222222-2222-4222-8222-222222222222",
  vendor: "33333333-3333-4333-8333-333333333333",
  clip: "44444444-4444-4444-8444-444444444444",
  talk: "55555555-5555-4555-8555-555555555555",
  stranger: "66666666-6666-4666-8666-666666666666",
};

const turn = (speakerId: string, start: number, end: number, text: string | null) => ({ speakerId, start, end, text });

const MEETINGS = [
  meetingRecord({
    id: ID.memo,
    title: "Morning voice memo",
    createdAtMs: NOW - 2 * HOUR,
    durationSeconds: 6,
    engine: "local",
    speakers: [{ id: "s1", name: null }],
    turns: [turn("s1", 0, 3, "Remember to send the slides to the team."), turn("s1", 3, 6, "And book the room for Thursday.")],
    tags: ["Ideas"],
  }),
  meetingRecord({
    id: ID.review,
    title: "Roadmap review",
    createdAtMs: NOW - DAY - 5 * HOUR,
    durationSeconds: 20,
    speakers: [
      { id: "s1", name: "Ana Ruiz" },
      { id: "s2", name: null },
      { id: "s3", name: "Ben Okafor" },
    ],
    turns: [
      turn("s1", 0, 2, "Let's start with the launch date."),
      turn("s1", 2, 16, "I think we can ship the beta on the first of March if design signs off this week."),
      turn("s2", 16, 18, "Design can sign off by Friday."),
      turn("s3", 18, 19, "Then March it is."),
      turn("s2", 19, 20, "I'll tell the printers."),
    ],
    summary: {
      title: "Roadmap review",
      overview: "{s1} proposed shipping the beta in March [1], and the team agreed.",
      highlights: [{ text: "Beta ships on **March 1** [1].", refs: [] }],
      decisions: [{ text: "Design signs off by Friday.", refs: [2] }],
      actionItems: [{ task: "Tell the printers", owner: "{s2}", due: "Friday", refs: [4], done: false }],
      topics: [{ title: "Launch", points: ["Beta in March", "Printers need notice"], refs: [3] }],
      openQuestions: [{ text: "Who writes the release notes?", refs: [] }],
      speakerGuesses: [{ speakerId: "s2", name: "Chloe Park", evidence: "Chloe, can design sign off?", ref: 2 }],
      namesHeard: ["Chloe Park", "ana ruiz", "Dmitri"],
      engine: "cloud",
      createdAtMs: NOW - DAY - 4 * HOUR,
    },
    tags: ["Planning"],
  }),
  meetingRecord({
    id: ID.vendor,
    title: "Vendor call",
    createdAtMs: NOW - 4 * DAY,
    durationSeconds: 95,
    speakers: [
      { id: "s1", name: "Priya" },
      { id: "s2", name: "Tom" },
    ],
    turns: [turn("s1", 0, 40, "The quote went up by ten percent."), turn("s2", 40, 70, null), turn("s1", 70, 95, "We'll ask for the old price.")],
    summary: {
      title: "Vendor call",
      overview: "The quote rose [0] and the old price will be asked for [2].",
      highlights: [],
      decisions: [],
      actionItems: [],
      topics: [],
      openQuestions: [],
      speakerGuesses: [],
      namesHeard: [],
      engine: "cloud",
      createdAtMs: NOW - 4 * DAY,
    },
    tags: ["Retro", "Planning"],
  }),
  meetingRecord({
    id: ID.clip,
    title: "<b>Imported</b> clip",
    createdAtMs: NOW - 12 * DAY,
    source: "link",
    sourceUrl: "javascript:alert(1)",
    speakers: [{ id: "s1", name: null }],
    turns: [turn("s1", 0, 4, "<img src=x onerror=alert(1)> is what it said.")],
  }),
  meetingRecord({
    id: ID.talk,
    title: "Designing calm software",
    createdAtMs: NOW - 40 * DAY,
    durationSeconds: 1800,
    source: "link",
    sourceUrl: "https://www.youtube.com/watch?v=calm1",
    sourceChannel: "Northwind Labs",
    engine: "local",
    summaryEngine: "cloud",
    speakers: [{ id: "s1", name: null }],
    turns: [turn("s1", 0, 30, "Calm software respects attention.")],
  }),
];

const files: Record<string, string | Uint8Array> = {
  [`${meetingFolder(ID.memo)}/audio.wav`]: toneWav(6),
  [`${meetingFolder(ID.review)}/audio.wav`]: toneWav(20),
  [`${meetingFolder(ID.stranger, "someone-else")}/audio.wav`]: toneWav(1),
  [`${meetingFolder(ID.stranger, "someone-else")}/meeting.json`]: JSON.stringify(
    meetingRecord({ id: ID.stranger, title: "Not yours", createdAtMs: NOW - HOUR }),
  ),
};
for (const m of MEETINGS) files[`${meetingFolder(m.id as string)}/meeting.json`] = JSON.stringify(m, null, 2);

describe("the Meetings page against the core", () => {
  let services: LoopbackServices | undefined;
  let core: Core | undefined;
  let browser: Browser | undefined;
  let context: BrowserContext | undefined;
  let page: Page;

  beforeAll(async () => {
    services = await startLoopbackServices(15_000);
    core = await startCore({ env: servicesEnv(services), files });
    browser = await launchBrowser(["--autoplay-policy=no-user-gesture-required"]);
    context = await browser.newContext({ timezoneId: ZONE, locale: "en-US", viewport: { width: 1340, height: 850 }, reducedMotion: "reduce" });
    await context.addInitScript(() => {
      window.__SORVANE_BRIDGE_DEBUG__ = true;
    });
    await context.clock.setFixedTime(NOW);
    page = await context.newPage();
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
  });

  const list = () => page.locator(".meetings-list");
  const open = async (title: string) => {
    await list().locator(".meetings-row", { hasText: title }).click();
    await expect.poll(() => page.getByLabel("Meeting title").inputValue(), eventually).toBe(title);
  };
  const groups = () =>
    list()
      .locator(".meetings-group")
      .evaluateAll((els) => els.map((g) => [g.getAttribute("aria-label"), Array.from(g.querySelectorAll(".meetings-row__title")).map((t) => t.textContent)]));
  const invoke = (cmd: string, args: Record<string, unknown>) =>
    page.evaluate(([c, a]) => window.__sorvaneBridge!.invoke(c as string, a as Record<string, unknown>), [cmd, args] as const);
  const stored = (id: string) => invoke("meeting_get", { id }) as Promise<{ speakers: Array<{ id: string; name: string | null }>; tags: string[] }>;

  it("groups the user's meetings by date, newest open on its summary, and looks finished", async () => {
    expect(await groups()).toEqual([
      ["Today", ["Morning voice memo"]],
      ["Yesterday", ["Roadmap review"]],
      ["Previous 7 days", ["Vendor call"]],
      ["Previous 30 days", ["<b>Imported</b> clip"]],
      ["November 2026", ["Designing calm software"]],
    ]);
    expect(await list().locator(".kit-pill").first().textContent()).toBe("5");
    await open("Roadmap review");
    await page.getByRole("tab", { name: "AI Summary", selected: true }).waitFor();
    await page.locator(".meetings-meter").waitFor();
    const shot = await page.screenshot({ animations: "disabled" });
    expect(await differenceFromGolden(page, shot, join(goldenDir, "meetings-summary.png"))).toBeLessThan(0.03);
    await page.getByRole("tab", { name: "Transcript" }).click();
    const transcript = await page.screenshot({ animations: "disabled" });
    expect(await differenceFromGolden(page, transcript, join(goldenDir, "meetings-transcript.png"))).toBeLessThan(0.03);
    if (process.env.PAGE_SHOTS) {
      await page.getByRole("radio", { name: "Paper" }).click();
      await page.screenshot({ path: `${process.env.PAGE_SHOTS}/meetings-paper.png`, animations: "disabled" });
      await page.getByRole("radio", { name: "Normal" }).click();
    }
  });

  it.each([
    { query: "okafor", titles: ["Roadmap review"] },
    { query: "  PLANNING ", titles: ["Roadmap review", "Vendor call"] },
    { query: "slides", titles: ["Morning voice memo"] },
    { query: "printers", titles: [] },
  ])("searches titles, previews, tags and people: $query", async ({ query, titles }) => {
    const search = page.getByLabel("Search meetings");
    await search.fill(query);
    await expect.poll(() => list().locator(".meetings-row__title").allTextContents(), eventually).toEqual(titles);
    if (titles.length === 0) expect(await list().getByText("No meetings match.").count()).toBe(1);
    await search.fill("");
  });

  it("filters by tag, and falls back to all tags when the tag leaves its last meeting", async () => {
    await list().getByRole("button", { name: "Filter by tag" }).click();
    await page.getByRole("menuitemradio", { name: /Retro/ }).click();
    await expect.poll(() => list().locator(".meetings-row__title").allTextContents(), eventually).toEqual(["Vendor call"]);
    await invoke("meeting_set_tags", { id: ID.vendor, tags: ["Planning"] });
    await expect.poll(() => list().locator(".meetings-row").count(), eventually).toBe(5);
    expect(await list().getByRole("button", { name: "Filter by tag" }).textContent()).toContain("All tags");
  });

  it("shows outside text as text and opens only web links", async () => {
    await open("<b>Imported</b> clip");
    expect(await page.locator(".meetings-document b, .meetings-document img").count()).toBe(0);
    await page.getByRole("tab", { name: "Transcript" }).click();
    await page.locator(".meetings-turn__text").getByText("<img src=x onerror=alert(1)> is what it said.").waitFor();
    const unsafe = page.locator(".meetings-facts__source");
    expect(await unsafe.textContent()).toBe("From the web");
    expect(await unsafe.locator("a").count()).toBe(0);

    await open("Designing calm software");
    expect(await page.locator(".meetings-facts li").allTextContents()).toEqual([
      "30 min",
      "4 words",
      "Transcribed on this computer",
      "Hybrid",
      "Audio deleted",
      "From youtube.com · Northwind Labs",
    ]);
    await page.getByRole("link", { name: "From youtube.com" }).click();
    await expect
      .poll(async () => ((await testState(core!)).platform?.opener?.state as { opened: string[] }).opened, eventually)
      .toContain("https://www.youtube.com/watch?v=calm1");
  });

  it("plays from a cited turn when the audio is here, and flashes it when it is not", async () => {
    await open("Roadmap review");
    await page.getByRole("tab", { name: "AI Summary" }).click();
    await page.locator(".meeting-summary__section", { hasText: "Decisions" }).getByRole("button", { name: "Speaker 2 at 0:16" }).click();
    await expect.poll(() => page.locator("audio").evaluate((a: HTMLAudioElement) => a.currentTime), eventually).toBeGreaterThanOrEqual(16);

    await open("Vendor call");
    await page.getByRole("tab", { name: "AI Summary" }).click();
    await page.getByRole("button", { name: "Priya at 1:10" }).click();
    await page.getByRole("tab", { name: "Transcript", selected: true }).waitFor();
    await page.locator('[data-turn="2"].is-flashed').waitFor();
    await page.locator('[data-turn="2"]:not(.is-flashed)').waitFor({ timeout: 5_000 });
    expect(await page.locator('[data-turn="1"]').textContent()).toContain("Couldn’t transcribe this part.");
  });

  it("draws the recording's levels in the meter while it plays", async () => {
    await open("Morning voice memo");
    const heights = () => page.locator(".meetings-meter__bar").evaluateAll((bars) => bars.map((b) => parseFloat((b as HTMLElement).style.height)));
    expect(await heights()).toEqual(new Array(14).fill(2));
    await page.getByRole("button", { name: "Play" }).click();
    await expect.poll(async () => Math.max(...(await heights())), eventually).toBeGreaterThan(4);
    await page.getByRole("button", { name: "Pause" }).click();
    await expect.poll(heights, eventually).toEqual(new Array(14).fill(2));
  });

  it("names, merges and unnames speakers from the people strip", async () => {
    await open("Roadmap review");
    const strip = page.getByRole("group", { name: "People in this meeting" });
    expect(await strip.locator(".meetings-person").allTextContents()).toEqual(["Ana Ruiz80%", "Speaker 215%", "Ben Okafor5%"]);
    expect(await strip.locator(".meetings-heard").textContent()).toBe("Names heard Dmitri Click a person to use one.");

    // A second press on a person, or Escape, closes their popover.
    const ana = strip.getByRole("button", { name: "Ana Ruiz 80%" });
    await ana.click();
    await page.getByRole("dialog", { name: "Name Ana Ruiz" }).waitFor();
    await ana.click();
    await page.getByRole("dialog", { name: "Name Ana Ruiz" }).waitFor({ state: "detached" });
    await ana.click();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "Name Ana Ruiz" }).waitFor({ state: "detached" });

    await strip.getByRole("button", { name: "Speaker 2 15%" }).click();
    const popover = page.getByRole("dialog", { name: "Name Speaker 2" });
    // Their longest turn is 16 s to 18 s: it plays, then the player stops at its end by itself.
    await popover.getByRole("button", { name: "Hear their voice" }).click();
    await popover.getByRole("button", { name: /Stop/ }).waitFor();
    const audio = () => page.locator("audio").evaluate((a: HTMLAudioElement) => ({ paused: a.paused, time: a.currentTime }));
    await expect.poll(audio, eventually).toEqual({ paused: true, time: expect.closeTo(18, 0) });
    await popover.getByRole("button", { name: "Hear their voice" }).waitFor();
    await popover.getByLabel("Name").fill("Chloe");
    if (process.env.PAGE_SHOTS) await page.screenshot({ path: `${process.env.PAGE_SHOTS}/meetings-popover.png`, animations: "disabled" });
    await popover.getByRole("button", { name: /Chloe Park/ }).click();
    await expect.poll(async () => (await stored(ID.review)).speakers.map((s) => s.name), eventually).toEqual(["Ana Ruiz", "Chloe Park", "Ben Okafor"]);

    await strip.getByRole("button", { name: "Ben Okafor 5%" }).click();
    await page.getByRole("dialog", { name: "Name Ben Okafor" }).getByLabel("Name").fill("ana");
    await page.getByRole("group", { name: "Same person as" }).getByRole("button", { name: /Ana Ruiz/ }).click();
    await expect.poll(async () => (await stored(ID.review)).speakers.map((s) => s.name), eventually).toEqual(["Ana Ruiz", "Chloe Park"]);

    await strip.getByRole("button", { name: /^Chloe Park/ }).click();
    await page.getByRole("dialog", { name: "Name Chloe Park" }).getByRole("button", { name: "Remove name" }).click();
    await expect.poll(async () => (await stored(ID.review)).speakers.map((s) => s.name), eventually).toEqual(["Ana Ruiz", null]);
    await page.getByRole("tab", { name: "Transcript" }).click();
    await expect.poll(() => page.locator(".meetings-speaker").allTextContents(), eventually).toEqual(["Ana Ruiz", "Speaker 2", "Ana Ruiz", "Speaker 2"]);
  });

  it("keeps playing from the same place when the recording is compressed under the player", async () => {
    await writeFile(join(core!.home, meetingFolder(ID.vendor), "audio.wav"), toneWav(20));
    await open("Vendor call");
    await page.getByRole("button", { name: "Play" }).click();
    const audio = () =>
      page.locator("audio").evaluate((a: HTMLAudioElement) => ({ src: a.src.includes("audio.m4a") ? "m4a" : "wav", paused: a.paused, time: a.currentTime }));
    await expect.poll(async () => (await audio()).time, eventually).toBeGreaterThan(1);
    // A retention pass ends with a compression sweep, which turns the WAV into an M4A and says so.
    await invoke("meetings_apply_audio_retention", {});
    await expect.poll(audio, { ...eventually, timeout: 20_000 }).toEqual({ src: "m4a", paused: false, time: expect.any(Number) });
    expect((await audio()).time).toBeGreaterThan(1);
    await page.getByRole("button", { name: "Pause" }).click();
  });

  it("renames a speaker from a transcript block and a meeting from its title", async () => {
    await open("Vendor call");
    await page.getByRole("tab", { name: "Transcript" }).click();
    await page.locator(".meetings-speaker", { hasText: "Tom" }).click();
    const field = page.getByLabel("Speaker name");
    expect(await field.inputValue()).toBe("Tom");
    await field.fill("Tomás");
    await field.press("Enter");
    await expect.poll(async () => (await stored(ID.vendor)).speakers.map((s) => s.name), eventually).toEqual(["Priya", "Tomás"]);
    await expect.poll(() => page.locator(".meetings-speaker").allTextContents(), eventually).toEqual(["Priya", "Tomás", "Priya"]);

    const title = page.getByLabel("Meeting title");
    await title.fill("Vendor call\nabout prices");
    expect(await title.inputValue()).toBe("Vendor call about prices");
    await title.press("Enter");
    await expect.poll(() => list().locator(".meetings-row__title").allTextContents(), eventually).toContain("Vendor call about prices");
    await title.fill("   ");
    await title.press("Enter");
    // A blank title is not kept: the field goes back to the stored one (which may still be on its way here).
    await expect.poll(() => title.inputValue(), eventually).toBe("Vendor call about prices");
  });

  it("offers to delete only the audio of the open meeting, and deletes another meeting whole", async () => {
    await open("Roadmap review");
    await page.locator(".meetings-bar").getByRole("button", { name: "Delete" }).click();
    const dialog = page.getByRole("alertdialog");
    expect(await dialog.getByRole("heading").textContent()).toBe("Delete “Roadmap review”?");
    expect(await dialog.getByRole("button").allTextContents()).toEqual(["Cancel", "Delete audio only", "Delete meeting"]);
    await dialog.getByRole("button", { name: "Cancel" }).click();

    const row = list().locator(".meetings-row", { hasText: "Designing calm software" });
    await row.hover();
    await row.getByRole("button", { name: "Delete Designing calm software" }).click();
    expect(await dialog.getByRole("button").allTextContents()).toEqual(["Cancel", "Delete meeting"]);
    await dialog.getByRole("button", { name: "Delete meeting" }).click();
    await expect.poll(() => list().locator(".meetings-row").count(), eventually).toBe(4);
    expect(await page.getByLabel("Meeting title").inputValue()).toBe("Roadmap review");

    await page.locator(".meetings-bar").getByRole("button", { name: "Delete" }).click();
    await dialog.getByRole("button", { name: "Delete audio only" }).click();
    await expect.poll(() => page.locator(".meetings-facts li").allTextContents(), eventually).toContain("Audio deleted");
    expect(await page.locator(".meetings-player").count()).toBe(0);
  });

  it("serves the player the user's own recordings with ranges, and nothing else", async () => {
    const data = dataDirIn(core!.home);
    const fetchStatus = (path: string, range?: string) =>
      page.evaluate(
        async ([p, r]) => {
          const res = await fetch(`/local-file?path=${encodeURIComponent(p!)}`, { headers: r ? { Range: r } : {} });
          return [res.status, res.headers.get("content-range")];
        },
        [path, range] as const,
      );
    // The recording as the core names it: the finished meeting's WAV may have become an M4A meanwhile.
    const { audioPath } = (await invoke("meeting_get", { id: ID.memo })) as { audioPath: string };
    expect(audioPath.startsWith(join(core!.home, meetingFolder(ID.memo)))).toBe(true);
    const [status, range] = await fetchStatus(audioPath, "bytes=0-99");
    expect([status, range]).toEqual([206, expect.stringMatching(/^bytes 0-99\/\d+$/)]);
    expect(await fetchStatus(join(core!.home, meetingFolder(ID.stranger, "someone-else"), "audio.wav"))).toEqual([404, null]);
    expect(await fetchStatus(join(core!.home, meetingFolder(ID.memo), "meeting.json"))).toEqual([404, null]);
    expect(await fetchStatus(`${join(core!.home, meetingFolder(ID.stranger, "someone-else"))}/../../${MEETINGS_USER}/${ID.memo}/meeting.json`)).toEqual([404, null]);
    expect(await fetchStatus(join(data, "settings.json"))).toEqual([404, null]);
  });
});

import { describe, expect, it } from "vitest";
import { fullSummary, fullSummaryMeeting } from "../exports/fixtures";
import type { MeetingDetail } from "../types";
import { audioSize, cutUnits, saveEntries, shareBody, shareFailure, shareMinutes, validRecipient } from "./shareRequest";

const local = (n: number) => "a".repeat(n);

describe("the recipient", () => {
  it.each<[string, boolean]>([
    ["ana@example.com", true],
    ["  ana.lima+notes@mail.example.co.uk ", true],
    [`${local(254 - "@example.com".length)}@example.com`, true],
    [`${local(255 - "@example.com".length)}@example.com`, false],
    ["ana@example", false],
    ["ana@example.c", false],
    ["ana@.co", false],
    ["@example.com", false],
    ["ana@@example.com", false],
    ["an a@example.com", false],
    ...["<", ">", "(", ")", '"', ",", ";", ":", "\\", "[", "]"].map((c): [string, boolean] => [`an${c}a@example.com`, false]),
    ["Ana <ana@example.com>", false],
    ["", false],
  ])("%j is %s", (text, valid) => {
    expect(validRecipient(text)).toBe(valid);
  });
});

describe("the share request", () => {
  const meeting = { ...(fullSummaryMeeting as MeetingDetail), summary: fullSummary };

  it.each<[string, number, string]>([
    ["short", 200, "short"],
    ["x".repeat(250), 200, "x".repeat(200)],
    [`${"x".repeat(199)}😀tail`, 200, "x".repeat(199)],
    [`${"x".repeat(198)}😀tail`, 200, `${"x".repeat(198)}😀`],
  ])("cuts %j at %i units without splitting a pair", (text, max, cut) => {
    expect(cutUnits(text, max)).toBe(cut);
  });

  it.each<[number | null, number | null]>([
    [30 * 3600, 1440],
    [20, 1],
    [null, null],
    [0, null],
    [1930, 32],
  ])("a duration of %s s sends %s minutes", (seconds, minutes) => {
    expect(shareMinutes(seconds)).toBe(minutes);
  });

  it("caps every list and sends texts as stored", () => {
    const many = <T,>(n: number, make: (i: number) => T) => Array.from({ length: n }, (_, i) => make(i));
    const big = {
      ...meeting,
      title: "t".repeat(300),
      speakers: many(70, (i) => ({ id: `s${i + 1}`, name: i === 0 ? "n".repeat(80) : null })),
      summary: {
        ...fullSummary,
        highlights: many(40, (i) => ({ text: `h${i} [1]`, refs: [1] })),
        decisions: many(40, (i) => ({ text: `d${i}`, refs: [] })),
        actionItems: many(60, (i) => ({ task: `a${i}`, owner: "{s1}", due: "", refs: [2], done: i === 0 })),
        topics: many(40, (i) => ({ title: `t${i}`, points: many(20, (j) => `p${j}`), refs: [0] })),
        openQuestions: many(40, (i) => ({ text: `q${i}`, refs: [] })),
      },
    };
    const body = shareBody(big, " ana@example.com ", { locale: "en-US", timeZone: "UTC" });
    const m = body.meeting;
    expect(body.to).toBe("ana@example.com");
    expect(m.title).toHaveLength(200);
    expect([m.when, m.date, m.minutes]).toEqual(["Tuesday, March 4, 2025 · 3:05 PM UTC", "Mar 4", 32]);
    expect(m.speakers).toHaveLength(50);
    expect(m.speakers![0]).toEqual({ id: "s1", name: "n".repeat(60) });
    expect(m.speakers![1]).toEqual({ id: "s2", name: null });
    const s = m.summary;
    expect([s.highlights.length, s.decisions.length, s.actionItems.length, s.topics.length, s.openQuestions.length]).toEqual([30, 30, 50, 30, 30]);
    expect(s.topics[0]!.points).toHaveLength(12);
    expect(s.highlights[0]).toEqual({ text: "h0 [1]" });
    expect(s.actionItems[0]).toEqual({ task: "a0", owner: "{s1}", due: "", done: true });
    expect(s.overview).toBe(fullSummary.overview);
    expect(shareBody({ ...meeting, speakers: [] }, "a@b.co").meeting.speakers).toBeNull();
  });

  it.each([
    ["invalid_recipient", "That address can’t receive email from Sorvane. Check it and try again."],
    ["share_limit", "You’ve shared a lot of meetings today. Try again tomorrow."],
    ["reauth_required", "Sign in again to share meetings."],
    ["invalid_request", "This meeting couldn’t be shared."],
    ["request_too_large", "Couldn’t send it right now. Try again in a moment."],
    ["toString", "Couldn’t send it right now. Try again in a moment."],
  ])("says %s as %j", (code, message) => {
    expect(shareFailure(code)).toBe(message);
  });
});

describe("the save entries", () => {
  it.each<[string, Partial<MeetingDetail>, string[]]>([
    ["everything", { audioBytes: 2_600_000 }, ["Summary as PDF", "Transcript as text", "Audio recording 3 MB"]],
    ["audio only", { summary: null, turns: [], audioBytes: 400_000 }, ["Audio recording 1 MB"]],
    ["nothing", { summary: null, turns: [{ speakerId: "s1", start: 0, end: 1, text: "  " }], audioBytes: null }, []],
  ])("%s", (_name, over, labels) => {
    const entries = saveEntries({ ...(fullSummaryMeeting as MeetingDetail), audioBytes: null, ...over });
    expect(entries.map((e) => [e.label, e.detail].filter(Boolean).join(" "))).toEqual(labels);
  });

  it("rounds a recording's size to whole megabytes, at least one", () => {
    expect([0, 400_000, 1_499_999, 2_600_000].map(audioSize)).toEqual(["1 MB", "1 MB", "1 MB", "3 MB"]);
  });
});

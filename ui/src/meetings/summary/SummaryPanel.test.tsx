// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { mount, unmountAll } from "../../testing/dom";
import { fullSummary, fullSummaryMeeting } from "../exports/fixtures";
import type { MeetingDetail, MeetingSummary } from "../types";
import { answerBlocks, AnswerText, RichText, type MeetingView } from "./richText";
import { SummaryPanel, summaryFootText, WRITING_TEXT } from "./SummaryPanel";

afterEach(unmountAll);

function detail(over: Partial<MeetingDetail> = {}): MeetingDetail {
  return { ...(fullSummaryMeeting as MeetingDetail), id: "m1", summarizing: false, summaryError: null, chat: [], ...over };
}
const view = (meeting: MeetingDetail, cite = vi.fn()): MeetingView => ({ meeting, colorOf: () => "#78b9ff", cite });

/** The drawn pieces: chips in brackets, bold in stars, citations as <time>. */
function pieces(root: Element): string {
  const out: string[] = [];
  const walk = (node: Node) => {
    if (node instanceof HTMLElement && node.classList.contains("meeting-speaker-chip")) out.push(`[${node.textContent}]`);
    else if (node instanceof HTMLElement && node.classList.contains("meeting-cite-chip")) out.push(`<${node.textContent}>`);
    else if (node instanceof HTMLElement && node.tagName === "STRONG") out.push(`*${node.textContent}*`);
    else if (node.nodeType === Node.TEXT_NODE) out.push(node.textContent!);
    else node.childNodes.forEach(walk);
  };
  walk(root);
  return out.join("");
}

describe("rich text", () => {
  const turns = [
    ...Array.from({ length: 4 }, (_, i) => ({ speakerId: "s1", start: i * 10, end: i * 10 + 5, text: `line ${i}` })),
    { speakerId: "s2", start: 3725, end: 3730, text: "yes" },
    { speakerId: "s2", start: 3800, end: 3801, text: "" },
    { speakerId: "s2", start: 3810, end: 3811, text: null },
  ];
  it.each([
    ["{s2} said yes [4].", "[Speaker 2] said yes.<1:02:05>"],
    ["Budget agreed [1, 3]", "Budget agreed<0:10><0:30>"],
    ["**{s1} agreed** [1,, 5] [x] {s1234}", "*{s1} agreed* [1,, 5] [x] {s1234}"],
    ["gone [999] [5] [6] {s7}.", "gone [Speaker ?]."],
    ["<b>not html</b> &amp; [0]", "<b>not html</b> &amp;<0:00>"],
  ])("%j draws %j", async (text, drawn) => {
    const meeting = detail({ speakers: [{ id: "s1", name: " Ana " }, { id: "s2", name: null }], turns });
    const root = await mount(<RichText view={view(meeting)} text={text} />);
    expect(pieces(root).replace("[Ana]", "[Ana]")).toBe(drawn);
    expect(root.querySelector("b")).toBeNull();
  });

  it("jumps to the cited turn and names it in the tooltip", async () => {
    const cite = vi.fn();
    const root = await mount(<RichText view={view(detail({ turns }), cite)} text="see [2]" />);
    const chip = root.querySelector<HTMLButtonElement>(".meeting-cite-chip")!;
    expect(chip.title).toBe("Ana Lima: line 2");
    await act(async () => chip.click());
    expect(cite).toHaveBeenCalledWith(2);
  });

  it("splits answers into paragraphs and lists", async () => {
    expect(answerBlocks("Two points:\n- first [2]\n  * second\n\n• third\nThanks\n**bold** start\n-not a list")).toEqual([
      { kind: "paragraph", text: "Two points:" },
      { kind: "list", items: ["first [2]", "second"] },
      { kind: "list", items: ["third"] },
      { kind: "paragraph", text: "Thanks" },
      { kind: "paragraph", text: "**bold** start" },
      { kind: "paragraph", text: "-not a list" },
    ]);
    const root = await mount(<AnswerText view={view(detail({ turns }))} text={"Two points:\n- first [2]\n* second\nThanks"} />);
    expect([...root.children].map((e) => `${e.tagName}:${pieces(e)}`)).toEqual(["P:Two points:", "UL:first<0:20>second", "P:Thanks"]);
  });
});

describe("summary panel", () => {
  const headings = (root: Element) => [...root.querySelectorAll("h3")].map((h) => h.textContent);
  const buttons = (root: Element) => [...root.querySelectorAll("button:not(.meeting-cite-chip)")].map((b) => `${b.textContent}${(b as HTMLButtonElement).disabled ? " (off)" : ""}`);

  it.each<[string, Partial<MeetingDetail>, string | null, string[]]>([
    ["writing hides the older summary", { summarizing: true }, null, [WRITING_TEXT]],
    ["waiting", { summary: null }, "The AI summary is written when the transcript is ready.", ["The AI summary is written when the transcript is ready."]],
    ["inviting", { summary: null }, null, ["Get an overview", "Write summary"]],
    ["failed without a summary", { summary: null, summaryError: "The cloud said no." }, null, ["The cloud said no.", "Try again"]],
    ["failed above the older summary", { summaryError: "The cloud said no." }, null, ["The cloud said no.", "Highlights", "Write again"]],
  ])("%s", async (_name, over, waiting, shown) => {
    const root = await mount(<SummaryPanel view={view(detail(over))} waiting={waiting} onWrite={() => {}} />);
    for (const text of shown) expect(root.textContent).toContain(text);
    if (over.summarizing) expect(headings(root)).toEqual([]);
  });

  it("offers no summary while nothing was said", async () => {
    const root = await mount(<SummaryPanel view={view(detail({ summary: null, turns: [{ speakerId: "s1", start: 0, end: 1, text: " " }] }))} waiting={null} onWrite={() => {}} />);
    expect(buttons(root)).toEqual(["Write summary (off)"]);
  });

  it("draws every section in order with counts, owners and the foot line", async () => {
    const onWrite = vi.fn();
    const root = await mount(<SummaryPanel view={view(detail())} waiting={null} onWrite={onWrite} />);
    expect(headings(root)).toEqual(["Highlights", "Action items4", "Decisions", "Discussion", "Open questions"]);
    const rows = [...root.querySelectorAll("tbody tr")].map((tr) => [...tr.querySelectorAll("td")].slice(1).map((td) => pieces(td)).join(" | "));
    // The task cites the turn its last column shows: the time shows there only.
    expect(rows).toEqual([
      "Finish the docs | [Speaker 3] | Thursday | <0:12>",
      "Tell support | — | — | ",
      "Book the room | [Speaker 2] | — | ",
      "Send the notes | — | **Monday** | ",
    ]);
    expect(root.querySelector(".meeting-summary__foot")!.textContent).toContain("Summary written in the cloud · ");
    await act(async () => [...root.querySelectorAll("button")].find((b) => b.textContent === "Write again")!.click());
    expect(onWrite).toHaveBeenCalledTimes(1);
  });

  it("shows each cited turn of a point once, inline where the text cites it", async () => {
    const point = (text: string, refs: number[]) => ({ text, refs });
    const summary: MeetingSummary = {
      ...fullSummary,
      highlights: [
        point("The build is green [2].", [2]),
        point("Docs are late [3].", [3, 2, 2]),
        point("Cited twice [1, 1] and listed [1].", [1]),
        point("Listed only.", [5, 0, 5]),
      ],
      actionItems: [{ task: "Send it [3] with [4]", owner: "", due: "", refs: [3, 4], done: false }],
    };
    const root = await mount(<SummaryPanel view={view(detail({ summary }))} waiting={null} onWrite={() => {}} />);
    const section = (name: string) => root.querySelector(`section[aria-label="${name}"]`)!;
    expect([...section("Highlights").querySelectorAll("li")].map((li) => pieces(li))).toEqual([
      "The build is green.<0:07> ",
      "Docs are late.<0:12> <0:07>",
      "Cited twice<0:04> and listed.<0:04> ",
      "Listed only. <1:15><0:00>",
    ]);
    expect([...section("Action items").querySelectorAll("tbody td")].slice(1).map((td) => pieces(td))).toEqual(["Send it with<0:15>", "—", "—", "<0:12>"]);
  });

  it("ticks an action item through the core and keeps showing the record", async () => {
    const setDone = vi.fn(() => Promise.reject(new Error("refused")));
    const root = await mount(<SummaryPanel view={view(detail())} waiting={null} onWrite={() => {}} setActionDone={setDone} />);
    const boxes = [...root.querySelectorAll<HTMLInputElement>("input[type=checkbox]")];
    expect(boxes.map((b) => `${b.getAttribute("aria-label")}=${b.checked}`)).toEqual([
      "Done: Finish the docs=false",
      "Done: Tell support=true",
      "Done: Book the room=false",
      "Done: Send the notes=false",
    ]);
    await act(async () => boxes[0]!.click());
    await act(async () => boxes[1]!.click());
    expect(setDone.mock.calls).toEqual([["m1", 0, true], ["m1", 1, false]]);
    expect(boxes.map((b) => b.checked)).toEqual([false, true, false, false]);
  });

  it.each<[MeetingSummary["engine"], string]>([
    ["local", "Summary written on this computer · "],
    ["cloud", "Summary written in the cloud · "],
    ["other", "Summary written in the cloud · "],
  ])("says a summary by %s was written %s", (engine, start) => {
    const text = summaryFootText({ ...fullSummary, engine }, "en-US");
    expect(text.startsWith(start)).toBe(true);
    expect(text).toMatch(/Mar 4, \d{1,2}:05/);
  });
});

// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { mount, unmountAll } from "../../testing/dom";
import { fullSummaryMeeting, namedRunsMeeting } from "./fixtures";
import { summaryMarkdown, transcriptMarkdown } from "./markdown";
import type { MeetingDetail } from "../types";
import { MeetingExportActions } from "./MeetingExportActions";
import { transcriptText } from "./plainTextTranscript";

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

const detail = (meeting: object) => meeting as MeetingDetail;
const buttons = (root: HTMLElement) =>
  [...root.querySelectorAll("button")].map((b) => `${b.getAttribute("aria-label")}${b.disabled ? " (off)" : ""}`);
const press = (root: HTMLElement, label: string) =>
  act(async () => root.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!.click());

describe("meeting export buttons", () => {
  it.each([
    ["summary tab with a summary", fullSummaryMeeting, "summary", ["Copy summary", "Save transcript", "Save as PDF"]],
    ["transcript tab", fullSummaryMeeting, "transcript", ["Copy transcript", "Save transcript", "Save as PDF"]],
    ["summary tab without a summary", namedRunsMeeting, "summary", ["Copy transcript", "Save transcript"]],
    ["no words", { ...namedRunsMeeting, turns: [{ speakerId: "s1", start: 0, end: 1, text: " " }] }, "transcript", ["Copy transcript (off)"]],
  ] as const)("%s", async (_name, meeting, view, shown) => {
    const root = await mount(<MeetingExportActions meeting={detail(meeting)} view={view} onFailure={() => {}} clipboard={undefined} />);
    expect(buttons(root)).toEqual(shown);
  });

  it("copies the Markdown, shows Copied for a while, and ignores a refused clipboard", async () => {
    vi.useFakeTimers();
    const written: string[] = [];
    const clipboard = { writeText: async (text: string) => void written.push(text) };
    const root = await mount(<MeetingExportActions meeting={detail(fullSummaryMeeting)} view="summary" onFailure={() => {}} clipboard={clipboard} />);
    await press(root, "Copy summary");
    expect(written).toEqual([summaryMarkdown(fullSummaryMeeting)]);
    expect(root.querySelector("[role=status]")?.textContent).toBe("Copied");
    await act(async () => void vi.advanceTimersByTime(1400));
    expect(root.querySelector("[role=status]")).toBeNull();

    unmountAll();
    const refusing = { writeText: async () => Promise.reject(new Error("not allowed")) };
    const again = await mount(<MeetingExportActions meeting={detail(fullSummaryMeeting)} view="transcript" onFailure={() => {}} clipboard={refusing} />);
    await press(again, "Copy transcript");
    expect(again.querySelector("[role=status]")?.textContent).toBe("Copied");

    unmountAll();
    const copied = vi.fn();
    const told = await mount(
      <MeetingExportActions meeting={detail(fullSummaryMeeting)} view="transcript" onFailure={() => {}} onCopied={copied} clipboard={clipboard} />,
    );
    await press(told, "Copy transcript");
    expect(written.at(-1)).toBe(transcriptMarkdown(fullSummaryMeeting));
    expect(copied).toHaveBeenCalledTimes(1);
    expect(told.querySelector("[role=status]")).toBeNull();
  });

  it("saves through the core, says Saved, and hands a failure to the page", async () => {
    const sent: string[] = [];
    const failures: string[] = [];
    let answer: () => Promise<boolean> = async () => true;
    const save = async (body: Uint8Array, headers: Record<string, string>) => {
      sent.push(`${headers["x-file-type"]}:${new TextDecoder().decode(body)}`);
      return answer();
    };
    const root = await mount(
      <MeetingExportActions meeting={detail(fullSummaryMeeting)} view="transcript" onFailure={(m) => failures.push(m)} save={save} />,
    );
    await press(root, "Save transcript");
    expect(sent).toEqual([`txt:${transcriptText(fullSummaryMeeting)}`]);
    expect(root.querySelector("[role=status]")?.textContent).toBe("Saved");
    answer = () => Promise.reject("Couldn't save the file there.");
    await press(root, "Save transcript");
    expect(failures).toEqual(["Couldn't save the file there."]);
    expect(buttons(root)).toContain("Save transcript");
  });
});

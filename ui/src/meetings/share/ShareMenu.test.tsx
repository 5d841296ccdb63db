// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { mount, typeInto, unmountAll } from "../../testing/dom";
import { fullSummaryMeeting } from "../exports/fixtures";
import type { MeetingDetail } from "../types";
import { DONE_SHOWN_MS, LEAVING_MS, ShareMenu, type ShareActions } from "./ShareMenu";

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

const meeting = (over: Partial<MeetingDetail> = {}): MeetingDetail =>
  ({ ...fullSummaryMeeting, id: "m1", engine: "cloud", summaryEngine: null, audioBytes: 2_600_000, ...over }) as MeetingDetail;

function actions(over: Partial<ShareActions> = {}): ShareActions & { sent: unknown[] } {
  const sent: unknown[] = [];
  return { sent, share: async (body) => void sent.push(body), save: async () => true, ...over };
}

const popover = () => document.querySelector('[role="dialog"]');
const press = (name: string) =>
  act(async () => [...document.querySelectorAll("button")].find((b) => b.textContent === name || b.getAttribute("aria-label") === name)!.click());
const field = () => document.querySelector<HTMLInputElement>('input[aria-label="Recipient\'s email"]')!;
const sendButton = () => [...document.querySelectorAll<HTMLButtonElement>("button[type=submit]")][0]!;

describe("the share-and-save menu", () => {
  it("is missing with nothing to share or save, and offers only the recording without a summary", async () => {
    await mount(<ShareMenu meeting={meeting({ summary: null, turns: [], audioBytes: null })} signedIn actions={actions()} />);
    expect(document.querySelector('[aria-label="Share or save"]')).toBeNull();
    unmountAll();
    await mount(<ShareMenu meeting={meeting({ summary: null, turns: [], audioBytes: 400_000 })} signedIn actions={actions()} />);
    expect(document.querySelector('[aria-label="Share or save"]')!.getAttribute("title")).toBe("Save this meeting");
    await press("Share or save");
    expect(popover()!.textContent).toBe("Save to this computerAudio recording1 MB");
  });

  it("sends the summary, shows Sent and closes after 1,500 + 220 ms", async () => {
    vi.useFakeTimers();
    const a = actions();
    await mount(<ShareMenu meeting={meeting()} signedIn actions={a} />);
    await press("Share or save");
    expect(document.activeElement).toBe(field());
    for (const bad of ["ana@example", "ana@example.c", `${"a".repeat(243)}@example.com`]) {
      await typeInto(field(), bad);
      expect(sendButton().disabled).toBe(true);
    }
    await typeInto(field(), " ana@example.com ");
    await press("Send");
    expect(a.sent).toHaveLength(1);
    expect((a.sent[0] as { to: string }).to).toBe("ana@example.com");
    expect(popover()!.querySelector('[role="status"]')!.textContent).toBe("Sentana@example.com");
    await act(async () => vi.advanceTimersByTime(DONE_SHOWN_MS));
    expect(popover()!.classList.contains("is-leaving")).toBe(true);
    await act(async () => vi.advanceTimersByTime(LEAVING_MS));
    expect(popover()).toBeNull();
  });

  it.each([
    ["invalid_recipient", "That address can’t receive email from Sorvane. Check it and try again."],
    ["share_limit", "You’ve shared a lot of meetings today. Try again tomorrow."],
    ["native_auth_unavailable", "Couldn’t send it right now. Try again in a moment."],
  ])("shows the refusal %s and clears it on typing", async (code, message) => {
    await mount(<ShareMenu meeting={meeting()} signedIn actions={actions({ share: () => Promise.reject(code) })} />);
    await press("Share or save");
    await typeInto(field(), "ana@example.com");
    await press("Send");
    expect(popover()!.querySelector('[role="alert"]')!.textContent).toBe(message);
    expect(field().value).toBe("ana@example.com");
    await typeInto(field(), "ana@example.org");
    expect(popover()!.querySelector('[role="alert"]')).toBeNull();
  });

  it("asks once before a Fully Local meeting's notes leave this computer", async () => {
    const a = actions();
    await mount(<ShareMenu meeting={meeting({ engine: "local" })} signedIn actions={a} />);
    await press("Share or save");
    await typeInto(field(), "ana@example.com");
    await press("Send");
    expect(a.sent).toHaveLength(0);
    await press("Cancel");
    await press("Send");
    await press("Send anyway");
    expect(a.sent).toHaveLength(1);
    await press("Share or save");
    await press("Share or save");
    await typeInto(field(), "bo@example.com");
    await press("Send");
    expect(a.sent).toHaveLength(2);
  });

  it("saves while signed out, returns quietly on a cancel and names a failed save", async () => {
    const save = vi.fn<ShareActions["save"]>(async () => false);
    await mount(<ShareMenu meeting={meeting()} signedIn={false} actions={actions({ save })} />);
    await press("Share or save");
    expect(popover()!.textContent).toContain("Sign in to email meeting notes.");
    expect([field().disabled, sendButton().disabled]).toEqual([true, true]);
    await press("Transcript as text");
    expect(save).toHaveBeenCalledWith("transcript", expect.objectContaining({ id: "m1" }));
    expect(popover()!.querySelector('[role="alert"], [role="status"]')).toBeNull();
    save.mockRejectedValueOnce("This meeting's audio isn't on this computer.");
    await press("Audio recording3 MB");
    expect(popover()!.querySelector('[role="alert"]')!.textContent).toBe("This meeting's audio isn't on this computer.");
    save.mockRejectedValueOnce(new Error("no fonts"));
    await press("Summary as PDF");
    expect(popover()!.querySelector('[role="alert"]')!.textContent).toBe("Couldn’t save the PDF. Try again.");
    save.mockResolvedValueOnce(true);
    await press("Transcript as text");
    expect(popover()!.querySelector('[role="status"]')!.textContent).toBe("SavedYour transcript is ready.");
  });

  it("closes on Escape and on a press outside", async () => {
    await mount(<ShareMenu meeting={meeting()} signedIn actions={actions()} />);
    await press("Share or save");
    await act(async () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(popover()).toBeNull();
    await press("Share or save");
    await act(async () => popover()!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(popover()).not.toBeNull();
    await act(async () => document.body.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(popover()).toBeNull();
  });
});

// @vitest-environment jsdom
// What a confirmed choice in the meeting mode dialog starts, against a scripted core: the
// computer-audio prompts on each permission answer, the recording's arguments, the file chooser and
// the imports, and what becomes the page's message.
import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { mount, unmountAll } from "../testing/dom";
import { wordsFor } from "../platform/desktopWords";
import type { MeetingMode } from "../store/rules";
import type { Purpose } from "./meetingMode";
import type { StartPort } from "./port";
import { useMeetingStart, type MeetingStart } from "./useMeetingStart";
import { DEFAULT_STATUS } from "../offline/status";

afterEach(() => unmountAll());

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
type AudioStatus = Awaited<ReturnType<StartPort["systemAudioStatus"]>>;

function scripted(opts: { status?: AudioStatus | "fail"; request?: AudioStatus | "fail"; pick?: string | null; startError?: string }) {
  const calls: Array<[string, unknown?]> = [];
  const port: StartPort = {
    startEngine: async (pack, download) => (calls.push(["startEngine", { pack, download }]), { status: "ok", data: null }),
    systemAudioStatus: async () => {
      calls.push(["status"]);
      if (opts.status === "fail") throw new Error("no");
      return opts.status ?? "granted";
    },
    requestSystemAudio: async () => {
      calls.push(["request"]);
      if (opts.request === "fail") throw new Error("no");
      return opts.request ?? "granted";
    },
    recordStart: async (args) => {
      calls.push(["record", args]);
      return opts.startError ? { status: "error", error: opts.startError } : { status: "ok", data: { meetingId: "m1", notice: null } };
    },
    importFile: async (path, mode) => (calls.push(["importFile", { path, mode }]), { status: "ok", data: "m2" }),
    importLink: async (url, mode) => (calls.push(["importLink", { url, mode }]), { status: "ok", data: "m3" }),
    chooseRecording: async () => (calls.push(["choose"]), opts.pick ?? null),
  };
  return { port, calls };
}

async function harness(opts: Parameters<typeof scripted>[0], words = wordsFor("linux")) {
  const core = scripted(opts);
  const state = { notice: null as string | null, selected: null as string | null, modes: [] as MeetingMode[] };
  let start: MeetingStart | null = null;
  function Host() {
    start = useMeetingStart({
      port: core.port,
      mode: "cloud",
      onMode: async (mode) => void state.modes.push(mode),
      offline: DEFAULT_STATUS,
      words,
      select: (id) => void (state.selected = id),
      setNotice: (n) => void (state.notice = n),
      reloadRows: async () => {},
    });
    return <>{start.overlay}</>;
  }
  await mount(<Host />);
  const press = async (label: string) => {
    const button = [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === label);
    if (!button) throw new Error(`no button "${label}" in: ${document.body.textContent}`);
    await act(async () => button.click());
    await settle();
  };
  const open = async (purpose: Purpose) => {
    await act(async () => start!.open(purpose));
    await settle();
  };
  const title = () => document.querySelector("[role=dialog] h2, [role=alertdialog] h2")?.textContent ?? null;
  return { core, state, press, open, title };
}

const MIC = { systemAudio: true, mode: "cloud", microphone: true };

describe("starting a meeting", () => {
  it.each([
    { purpose: "start", status: "granted", presses: [], record: MIC },
    { purpose: "start", status: "unsupported", presses: [], record: { ...MIC, systemAudio: false } },
    { purpose: "start", status: "fail", presses: [], record: { ...MIC, systemAudio: false } },
    { purpose: "computer", status: "granted", presses: [], record: { ...MIC, microphone: false } },
    { purpose: "start", status: "notDetermined", presses: ["Allow call audio"], record: MIC },
    { purpose: "start", status: "notDetermined", presses: ["Microphone only"], record: { ...MIC, systemAudio: false } },
    { purpose: "start", status: "denied", presses: ["Use microphone only"], record: { ...MIC, systemAudio: false } },
    { purpose: "computer", status: "notDetermined", presses: ["Allow computer audio"], record: { ...MIC, microphone: false } },
  ] as const)("$purpose with computer audio $status, pressing $presses, records $record", async ({ purpose, status, presses, record }) => {
    const h = await harness({ status });
    await h.open(purpose);
    await h.press(purpose === "start" ? "Start meeting" : "Start");
    for (const label of presses) await h.press(label);
    expect(h.core.calls.filter(([c]) => c === "record")).toEqual([["record", record]]);
    expect(h.state.modes).toEqual(["cloud"]);
    expect(h.state.selected).toBe("m1");
    expect(h.title()).toBeNull();
  });

  it.each([
    { purpose: "start", status: "notDetermined", request: "denied", first: "Include the call audio?", press: "Allow call audio", then: "Call audio is off" },
    { purpose: "start", status: "notDetermined", request: "fail", first: "Include the call audio?", press: "Allow call audio", then: "Call audio is off" },
    { purpose: "computer", status: "notDetermined", request: "denied", first: "Allow computer audio?", press: "Allow computer audio", then: "Computer audio is off" },
    { purpose: "computer", status: "denied", request: "denied", first: "Computer audio is off", press: "Open Settings", then: null },
    { purpose: "start", status: "denied", request: "denied", first: "Call audio is off", press: "Open Settings", then: null },
  ] as const)("$purpose: $first, then $press, shows $then and records nothing", async ({ purpose, status, request, first, press, then }) => {
    const h = await harness({ status, request });
    await h.open(purpose);
    await h.press(purpose === "start" ? "Start meeting" : "Start");
    expect(h.title()).toBe(first);
    await h.press(press);
    expect(h.title()).toBe(then);
    expect(h.core.calls.some(([c]) => c === "request")).toBe(true);
    expect(h.core.calls.some(([c]) => c === "record")).toBe(false);
  });

  it("dismissing a prompt starts nothing", async () => {
    const h = await harness({ status: "notDetermined" });
    await h.open("start");
    await h.press("Start meeting");
    await h.press("Cancel");
    expect(h.title()).toBeNull();
    expect(h.core.calls.map(([c]) => c)).toEqual(["status"]);
  });

  it("says why computer audio cannot be transcribed where it is unsupported", async () => {
    for (const [words, text] of [
      [wordsFor("macos"), "Transcribing computer audio needs macOS 13 or later."],
      [wordsFor("linux"), "Transcribing computer audio needs a sound server that shares what this computer plays."],
    ] as const) {
      const h = await harness({ status: "unsupported" }, words);
      await h.open("computer");
      await h.press("Start");
      expect(h.state.notice).toBe(text);
      expect(h.core.calls.some(([c]) => c === "record")).toBe(false);
      unmountAll();
    }
  });

  it("shows a refused start as the page's message, as the core worded it", async () => {
    const h = await harness({ startError: "<b>A meeting is already recording.</b>" });
    await h.open("start");
    await h.press("Start meeting");
    expect(h.state.notice).toBe("<b>A meeting is already recording.</b>");
    expect(h.state.selected).toBeNull();
  });
});

describe("importing", () => {
  it("imports the chosen file and opens its meeting", async () => {
    const h = await harness({ pick: "/home/me/Talk.m4a" });
    await h.open("import");
    await h.press("Choose recording");
    expect(h.core.calls).toEqual([["choose"], ["importFile", { path: "/home/me/Talk.m4a", mode: "cloud" }]]);
    expect(h.state.selected).toBe("m2");
  });

  it("does nothing when no file is chosen", async () => {
    const h = await harness({ pick: null });
    await h.open("import");
    await h.press("Choose recording");
    expect(h.core.calls).toEqual([["choose"]]);
  });

  it("imports a link once it is a web address", async () => {
    const h = await harness({});
    await h.open("link");
    const field = document.querySelector<HTMLInputElement>('[aria-label="Link to import"]')!;
    expect(document.activeElement).toBe(field);
    const main = () => [...document.querySelectorAll("button")].find((b) => b.textContent === "Import")!;
    expect(main().disabled).toBe(true);
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    await act(async () => {
      setter.call(field, "  https://vimeo.com/1234  ");
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(main().disabled).toBe(false);
    await h.press("Import");
    expect(h.core.calls).toEqual([["importLink", { url: "https://vimeo.com/1234", mode: "cloud" }]]);
    expect(h.state.selected).toBe("m3");
  });
});

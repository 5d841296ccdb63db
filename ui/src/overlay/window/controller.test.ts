import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeOverlayBridge } from "../../testing/overlayBridge";
import { copiedText, derive, frameLoudness, liveDrop, notchStatus, OverlayController, type OverlayState } from "./controller";

let bridge: FakeOverlayBridge;
let overlay: OverlayController;

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  bridge = new FakeOverlayBridge();
  overlay = new OverlayController(bridge);
  overlay.start();
});

afterEach(() => {
  overlay.stop();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

type Step = [atMs: number, event: string, payload?: unknown];
type Check = [atMs: number, look: Partial<Look>];

/** What a person sees of the overlay at a moment. */
interface Look {
  status: ReturnType<typeof notchStatus>;
  words: string;
  notice: string | null;
  recovery: string | null;
  island: boolean;
}

function look(s: OverlayState): Look {
  return {
    status: notchStatus(s),
    words: s.chunks.map((c) => c.text).join(" "),
    notice: s.noAudioHint ? "no audio" : (s.offlineNotice ?? s.runtimeNotice),
    recovery: s.recovery?.message ?? null,
    island: derive(s).islandVisible,
  };
}

/** Replays the steps and checks at their times, in one timeline. */
async function play(steps: Step[], checks: Check[]): Promise<void> {
  const timeline = [...steps.map((s) => ({ at: s[0], step: s })), ...checks.map((c) => ({ at: c[0], check: c }))].sort(
    (a, b) => a.at - b.at || ("step" in a ? -1 : 1),
  );
  for (const item of timeline) {
    await vi.advanceTimersByTimeAsync(item.at - Date.now());
    if ("step" in item && item.step) bridge.emit(item.step[1], item.step[2] ?? null);
    else if ("check" in item && item.check) expect({ at: item.at, ...look(overlay.getState()) }).toMatchObject({ at: item.at, ...item.check[1] });
  }
}

const frame = (sessionId: number, rms: number) => ({ sessionId, level: 0, rms, bands: [], transient: 0 });
const words = (session_id: number, utterance_id: string, text: string, is_final = false) => ({ session_id, utterance_id, text, is_final });

describe("a dictation seen by the overlay", () => {
  it.each<{ name: string; steps: Step[]; checks: Check[] }>([
    {
      name: "listening, working, pasted for 900 ms, words gone 250 ms after the paste, late words ignored",
      steps: [
        [0, "start-recording", { session_id: 1 }],
        [100, "stream-ready", { session_id: 1 }],
        [200, "asr-transcript", words(1, "u1", "hello")],
        [300, "asr-transcript", words(1, "u1", "hello there", true)],
        [400, "asr-transcript", words(1, "u2", "friend")],
        [1000, "stop-and-process", { session_id: 1 }],
        [1500, "dictation-pasted", { session_id: 1 }],
        [1600, "paste-complete", { session_id: 1 }],
        [1700, "asr-transcript", words(1, "u3", "late")],
      ],
      checks: [
        [50, { status: "listening", island: true }],
        [450, { words: "hello there friend" }],
        [1100, { status: "working" }],
        [1550, { status: "pasted" }],
        [1849, { words: "hello there friend", status: "pasted" }],
        [1850, { words: "" }],
        [2399, { status: "pasted" }],
        [2400, { status: null, island: false, words: "" }],
      ],
    },
    {
      name: "where no keys could be typed the text waits on the clipboard: \"Copied\", never \"Pasted\", for 4 s",
      steps: [
        [0, "start-recording", { session_id: 1 }],
        [1000, "stop-and-process", { session_id: 1 }],
        [1500, "dictation-copied", { session_id: 1, keys: "Ctrl+V" }],
        [1600, "paste-complete", { session_id: 1 }],
        [1700, "dictation-copied", { session_id: 2, keys: "Ctrl+Shift+V" }],
      ],
      checks: [
        [1550, { status: "copied", island: true }],
        [5499, { status: "copied" }],
        [5500, { status: null, island: false }],
      ],
    },
    {
      name: "events of another session change nothing",
      steps: [
        [0, "start-recording", { session_id: 2 }],
        [10, "asr-transcript", words(1, "old", "stale")],
        [20, "stop-and-process", { session_id: 1 }],
        [30, "paste-complete", { session_id: 1 }],
      ],
      checks: [[40, { status: "listening", words: "" }]],
    },
    {
      name: "a new start during the pasted mark clears the mark, the recovery offer and the offline notice",
      steps: [
        [0, "start-recording", { session_id: 1 }],
        [10, "stop-and-process", { session_id: 1 }],
        [20, "dictation-pasted", { session_id: 1 }],
        [30, "speech-recovery", { sessionId: 1, message: "Your words are safe", action: "Copy text" }],
        [40, "offline-notice", "On-device mode is warming up"],
        [100, "start-recording", { session_id: 2 }],
      ],
      checks: [
        [50, { status: "pasted", recovery: "Your words are safe", notice: "On-device mode is warming up" }],
        [100, { status: "listening", recovery: null, notice: null }],
      ],
    },
  ])("$name", async ({ steps, checks }) => {
    await play(steps, checks);
  });

  it("ignores dictation events that another window raised", () => {
    bridge.emit("start-recording", { session_id: 7 }, false);
    expect(overlay.getState().recording).toBe(false);
  });
});

describe("timed notices and offers", () => {
  it.each<{ name: string; steps: Step[]; checks: Check[] }>([
    {
      name: "a device warning lasts 4,500 ms after the latest one",
      steps: [
        [0, "audio-device-warning", { sessionId: 1, message: "Microphone unplugged" }],
        [3000, "audio-device-warning", { sessionId: 1, message: "Microphone unplugged" }],
      ],
      checks: [
        [7499, { notice: "Microphone unplugged" }],
        [7500, { notice: null }],
      ],
    },
    {
      name: "a sign-in notice lasts 6,000 ms while a session is unpasted",
      steps: [
        [0, "account-gate-message", { reason: "signed_out", message: "Before a session: ignored" }],
        [10, "start-recording", { session_id: 1 }],
        [20, "account-gate-message", { reason: "other", message: "Unknown reason: ignored" }],
        [30, "account-gate-message", { reason: "token_mint_failed", message: "Sign in again" }],
      ],
      checks: [
        [15, { notice: null }],
        [6029, { notice: "Sign in again" }],
        [6030, { notice: null }],
      ],
    },
    {
      name: "an offline notice lasts 8,000 ms",
      steps: [[0, "offline-notice", "Using on-device mode"]],
      checks: [
        [7999, { notice: "Using on-device mode", island: true }],
        [8000, { notice: null, island: false }],
      ],
    },
    {
      name: "a recovery offer lasts 30 s",
      steps: [[0, "speech-recovery", { sessionId: 3, message: "We kept what you said", action: "Copy" }]],
      checks: [
        [29_999, { recovery: "We kept what you said" }],
        [30_000, { recovery: null }],
      ],
    },
  ])("$name", async ({ steps, checks }) => {
    await play(steps, checks);
  });
});

describe("the no-audio hint at the notch", () => {
  const notch = { notch: true, notchWidth: 200, barHeight: 32, topTaken: false };
  it.each<{ name: string; steps: Step[]; checks: Check[] }>([
    {
      name: "silence for 3 s shows it, a loud frame takes it away",
      steps: [
        [0, "visualizer-layout", notch],
        [0, "start-recording", { session_id: 1 }],
        [500, "audio-visualizer-frame", frame(1, 0.001)],
        [4000, "audio-visualizer-frame", frame(1, 0.02)],
      ],
      checks: [
        [2999, { status: "listening", notice: null }],
        [3000, { status: "no-audio", notice: "no audio" }],
        [4000, { status: "listening", notice: null }],
      ],
    },
    {
      name: "a loud frame before 3 s keeps it away",
      steps: [
        [0, "visualizer-layout", notch],
        [0, "start-recording", { session_id: 1 }],
        [1000, "audio-visualizer-frame", frame(1, 0.02)],
      ],
      checks: [[3500, { status: "listening", notice: null }]],
    },
    {
      name: "the bottom layout has no hint",
      steps: [[0, "start-recording", { session_id: 1 }]],
      checks: [[3500, { status: "listening", notice: null }]],
    },
  ])("$name", async ({ steps, checks }) => {
    await play(steps, checks);
  });

  it.each([
    [null, 0],
    [{ level: 0, rms: 0.005 }, 0.166],
    [{ level: 0, rms: 0.02 }, 0.417],
    [{ level: 0.5 }, frameLoudness({ level: 0, rms: 0.5 * 0.0315 + 0.0035 })],
    [{ level: 0, rms: 2 }, 1],
  ])("loudness of %o is about %f", (f, expected) => {
    expect(frameLoudness(f)).toBeCloseTo(expected, 2);
  });
});

describe("Assistant answers", () => {
  const answer = (text: string, allow_follow_up = true) => ({ text, cards: [], citations: [], source_url: null, allow_follow_up });

  it("keeps the conversation and arms the follow-up with it, or clears it when follow-ups are not allowed", async () => {
    bridge.emit("start-recording", { session_id: 1, command: true });
    bridge.emit("asr-transcript", words(1, "u", "what is the capital of France", true));
    bridge.emit("command-mode-working", { active: true, question: "" });
    expect(overlay.getState().pendingQuestion).toBe("what is the capital of France");
    bridge.emit("command-mode-answer", answer("Paris."));
    bridge.emit("start-recording", { session_id: 2, command: true, follow_up: true });
    bridge.emit("command-mode-working", { active: true, question: "and Spain?" });
    bridge.emit("command-mode-answer", answer('{"action":"answer","markdown":"Madrid."}'));
    await vi.advanceTimersByTimeAsync(0);
    expect(overlay.getState().turns.map((t) => [t.userText, t.assistant.text])).toEqual([
      ["what is the capital of France", "Paris."],
      ["and Spain?", "Madrid."],
    ]);
    expect(bridge.argsOf("arm_follow_up").at(-1)).toEqual({
      turns: [
        { role: "user", text: "what is the capital of France" },
        { role: "assistant", text: "Paris." },
        { role: "user", text: "and Spain?" },
        { role: "assistant", text: "Madrid." },
      ],
    });

    const clearsBefore = bridge.argsOf("clear_follow_up").length;
    bridge.emit("command-mode-answer", answer("Done with that.", false));
    expect(overlay.getState().turns.map((t) => t.assistant.text)).toEqual(["Done with that."]);
    expect(bridge.argsOf("clear_follow_up").length).toBe(clearsBefore + 1);
  });

  it("shows a pasted result for 4 s, and copies the answer with Copied for 1.5 s", async () => {
    bridge.emit("command-mode-pasted", { app: "Notes", text: "Dear team" });
    expect(overlay.getState().pastedResult).toEqual({ question: "", app: "Notes", text: "Dear team" });
    await vi.advanceTimersByTimeAsync(3999);
    expect(overlay.getState().pastedResult).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(overlay.getState().pastedResult).toBeNull();

    const written: string[] = [];
    await overlay.copyText("Paris.", "answer", { writeText: async (t: string) => void written.push(t) });
    expect(written).toEqual(["Paris."]);
    expect(overlay.getState().answerCopied).toBe(true);
    await vi.advanceTimersByTimeAsync(1499);
    expect(overlay.getState().answerCopied).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(overlay.getState().answerCopied).toBe(false);

    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await overlay.copyText("Paris.", "answer", { writeText: () => Promise.reject(new Error("denied")) });
    expect(overlay.getState().answerCopied).toBe(false);
    expect(error).toHaveBeenCalledWith("Clipboard write failed", expect.anything());
  });

  it("lets a speed test's result replace its turn's text and re-arms the follow-up with it", async () => {
    bridge.emit("command-mode-answer", answer("What is 2 + 2?"));
    bridge.emit("command-mode-working", { active: true, question: "run a speed test" });
    bridge.emit("command-mode-answer", { text: "", cards: [{ type: "speed_test" }, { type: "radar" }], allow_follow_up: true });
    const [, speed] = overlay.getState().turns;
    expect(speed.assistant.cards).toEqual([{ type: "speed_test" }]);
    overlay.speedTestIp(speed.turnId, "203.0.113.7");
    overlay.speedTestResult(speed.turnId, "Internet Speed Test: 10.0 Mbps down.");
    overlay.speedTestResult("gone", "Internet Speed Test: 1.0 Mbps down.");
    expect(overlay.getState().speedTestIps).toEqual({ [speed.turnId]: "203.0.113.7" });
    expect(bridge.argsOf("arm_follow_up").at(-1)).toEqual({
      turns: [
        { role: "assistant", text: "What is 2 + 2?" },
        { role: "user", text: "run a speed test" },
        { role: "assistant", text: "Internet Speed Test: 10.0 Mbps down." },
      ],
    });
    bridge.failing.add("speed_test_vpn_active");
    expect(await overlay.vpnActive()).toBe(false);
    bridge.emit("overlay-panic-reset", {});
    expect(overlay.getState().speedTestIps).toEqual({});
  });
});

describe("reports to the core", () => {
  it("tells the core when the overlay becomes clickable and when the notch is busy, once per change", async () => {
    bridge.emit("visualizer-layout", { notch: true, notchWidth: 200, barHeight: 32, topTaken: false });
    bridge.emit("start-recording", { session_id: 1 });
    bridge.emit("stream-ready", { session_id: 1 });
    bridge.emit("command-mode-working", { active: true, question: "weather?" });
    bridge.emit("command-mode-answer", { text: "Sunny." });
    bridge.emit("overlay-panic-reset", {});
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.argsOf("set_visualizer_interactive").map((a) => a?.interactive)).toEqual([false, true, false]);
    expect(bridge.argsOf("visualizer_notch_busy").map((a) => a?.busy)).toEqual([false, true]);
    expect(overlay.getState().turns).toEqual([]);
  });

  it("Escape, Done and Cancel ask the core to reset every window", () => {
    overlay.panicReset();
    expect(bridge.argsOf("panic_reset_overlay")).toHaveLength(1);
  });
});

describe("live words at the notch", () => {
  it.each([
    [[], { earlier: "", last: "" }],
    [["one", "two"], { earlier: "one", last: "two" }],
    [["a".repeat(50) + " " + "b".repeat(50), "end"], { earlier: "…" + "b".repeat(50), last: "end" }],
  ])("%j", (texts, expected) => {
    expect(liveDrop(texts.map((text, i) => ({ utteranceId: String(i), text, isFinal: true })))).toEqual(expected);
  });
});

describe("the copied notice", () => {
  it("names the keys that paste it", async () => {
    bridge.emit("start-recording", { session_id: 3 });
    bridge.emit("dictation-copied", { session_id: 3, keys: "Ctrl+Shift+V" });
    expect(overlay.getState().copiedKeys).toBe("Ctrl+Shift+V");
    expect(copiedText("Ctrl+Shift+V")).toBe("Copied: press Ctrl+Shift+V");
  });
});

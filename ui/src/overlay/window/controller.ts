// The overlay window's state: what the dictation, Assistant and overlay events of the core mean for
// the page, the timers that end notices and marks, and the reports the page owes the core
// (interactive flag, notch busy, follow-up arming). Views read snapshots; tests drive it with a
// fake bridge and fake timers.
import { nextWorkingPhrase, normalizeAnswerText } from "../../assistant/answerText";
import { DEFAULT_CARD_DEFAULTS, readCards, type Card } from "../../assistant/cards/read";
import type { StoredResult } from "../../assistant/speedtest/SpeedTestCard";
import type { ArgsParameter, CommandAnswer, CommandName, EventName, EventPayload } from "../../bridge";
import type { VisualizerFrame } from "../visualizer/catalogue";

/** The overlay's way to the core: the contract's commands and events. */
export interface OverlayBridge {
  invoke<K extends CommandName>(cmd: K, ...args: ArgsParameter<K>): Promise<CommandAnswer<K>>;
  /** Hears `event`; `fromCore` tells whether the core raised it (not another window). */
  listen<K extends EventName>(event: K, handler: (payload: EventPayload<K>, fromCore: boolean) => void): () => void;
  openUrl(url: string): void;
}

export interface VisualizerLayout {
  notch: boolean;
  notchWidth: number;
  barHeight: number;
  topTaken: boolean;
}

export interface Chunk {
  utteranceId: string;
  text: string;
  isFinal: boolean;
}

export interface AnswerTurn {
  turnId: string;
  userText: string;
  assistant: { text: string; sourceUrl: string | null; citations: unknown[]; cards: Card[] };
}

/** What the core tells the page about the services the Assistant's cards use. */
export interface AssistantServices {
  speedTestUrl: string | null;
  groundingRedirectHost: string;
  weatherProviderHome: string;
}

export const DEFAULT_SERVICES: AssistantServices = {
  speedTestUrl: null,
  groundingRedirectHost: "vertexaisearch.cloud.google.com",
  weatherProviderHome: DEFAULT_CARD_DEFAULTS.weatherProviderHome,
};

export interface Recovery {
  sessionId: number;
  message: string;
  action: string;
}

export type Mode = "command" | "follow-up" | "translate" | null;

export interface OverlayState {
  signedIn: boolean;
  recording: boolean;
  streamReady: boolean;
  working: boolean;
  frame: VisualizerFrame | null;
  chunks: Chunk[];
  offlineNotice: string | null;
  followUpAllowed: boolean;
  runtimeNotice: string | null;
  recovery: Recovery | null;
  recoveryCopied: boolean;
  turns: AnswerTurn[];
  answerCopied: boolean;
  commandHotkey: string;
  pendingQuestion: string | null;
  pastedResult: { question: string; app: string; text: string } | null;
  pastedCopied: boolean;
  mode: Mode;
  translateTarget: string | null;
  collapsed: boolean;
  showDodoBar: boolean;
  liveWordsSetting: boolean | null;
  layout: VisualizerLayout;
  currentSession: number;
  pastedSession: number | null;
  spokenQuestion: string;
  recorderActive: boolean;
  pastedMark: boolean;
  /** Where no keys can be typed: the text is on the clipboard, and these keys paste it. */
  copiedKeys: string | null;
  noAudioHint: boolean;
  workingPhrase: string | null;
  offerShowing: boolean;
  measurementSystem: unknown;
  services: AssistantServices;
  /** The client address a speed test saw, by turn. */
  speedTestIps: Record<string, string | null>;
  ipCopied: boolean;
}

export const DEFAULT_COMMAND_HOTKEY = "Option+Shift+Space";
export const NO_AUDIO_TEXT =
  "Sorvane hasn't heard anything yet. If you're speaking, check that your microphone is connected and not muted, or pick another one in Settings.";

/** How long each timed thing lasts, in milliseconds. */
export const TIMES = {
  wordsClearAfterPaste: 250,
  pastedMark: 900,
  copiedMark: 4_000,
  deviceNotice: 4_500,
  gateNotice: 6_000,
  offlineNotice: 8_000,
  recovery: 30_000,
  pastedResult: 4_000,
  noAudio: 3_000,
  recorderQuiet: 1_500,
  answerCopied: 1_500,
  workingPhrase: 2_000,
} as const;

export function initialState(): OverlayState {
  return {
    signedIn: false,
    recording: false,
    streamReady: false,
    working: false,
    frame: null,
    chunks: [],
    offlineNotice: null,
    followUpAllowed: true,
    runtimeNotice: null,
    recovery: null,
    recoveryCopied: false,
    turns: [],
    answerCopied: false,
    commandHotkey: DEFAULT_COMMAND_HOTKEY,
    pendingQuestion: null,
    pastedResult: null,
    pastedCopied: false,
    mode: null,
    translateTarget: null,
    collapsed: false,
    showDodoBar: true,
    liveWordsSetting: null,
    layout: { notch: false, notchWidth: 0, barHeight: 0, topTaken: false },
    currentSession: 0,
    pastedSession: null,
    spokenQuestion: "",
    recorderActive: false,
    pastedMark: false,
    copiedKeys: null,
    noAudioHint: false,
    workingPhrase: null,
    offerShowing: false,
    measurementSystem: null,
    services: DEFAULT_SERVICES,
    speedTestIps: {},
    ipCopied: false,
  };
}

/** Loudness of a frame on a 0..1 scale (0 without a frame), shared by the notch meter and the no-audio hint. */
export function frameLoudness(frame: Pick<VisualizerFrame, "level" | "rms"> | null | undefined): number {
  if (!frame) return 0;
  let a = 0;
  if (typeof frame.rms === "number") a = frame.rms;
  else if (typeof frame.level === "number" && frame.level > 0) a = frame.level * 0.0315 + 0.0035;
  if (!(a > 0)) return 0;
  return Math.min(1, Math.max(0, (20 * Math.log10(a) + 54) / 48));
}

export const LOUD = 0.2;

export interface Derived {
  active: boolean;
  answerVisible: boolean;
  offerVisible: boolean;
  interactive: boolean;
  idlePill: boolean;
  captionVisible: boolean;
  islandVisible: boolean;
  notchBusy: boolean;
  liveWordsOn: boolean;
  resting: boolean;
}

export function derive(s: OverlayState): Derived {
  const active = s.recording || s.streamReady;
  const answerVisible = s.turns.length > 0 || s.pendingQuestion !== null || (s.pastedResult !== null && s.turns.length === 0);
  const offerVisible = s.recovery !== null || (s.offerShowing && s.layout.notch);
  const islandVisible =
    active || s.working || s.pastedMark || s.copiedKeys !== null || answerVisible || offerVisible || s.offlineNotice !== null || s.runtimeNotice !== null;
  return {
    active,
    answerVisible,
    offerVisible,
    interactive: answerVisible || offerVisible,
    idlePill: s.recording || s.working || s.runtimeNotice !== null || s.offlineNotice !== null || offerVisible || (s.signedIn && s.showDodoBar),
    captionVisible: s.mode !== null && active,
    islandVisible,
    notchBusy: s.layout.notch && islandVisible,
    liveWordsOn: typeof s.liveWordsSetting === "boolean" ? s.liveWordsSetting : !s.layout.notch,
    resting: s.signedIn && s.showDodoBar && !s.recorderActive && !s.layout.topTaken,
  };
}

export type NotchStatusKind = "listening" | "working" | "pasted" | "copied" | "no-audio" | null;

/** What the pill says when the text waits on the clipboard: never "Pasted". */
export function copiedText(keys: string): string {
  return `Copied: press ${keys}`;
}

/** The right wing of the notch island. */
export function notchStatus(s: OverlayState): NotchStatusKind {
  const d = derive(s);
  if (d.active) return s.noAudioHint ? "no-audio" : "listening";
  if (s.copiedKeys !== null) return "copied";
  if (s.pastedMark) return "pasted";
  if (s.working && !d.answerVisible) return "working";
  return null;
}

/** The conversation the core keeps for a follow-up question. */
export function flattenTurns(turns: AnswerTurn[]): { role: "user" | "assistant"; text: string }[] {
  const out: { role: "user" | "assistant"; text: string }[] = [];
  for (const t of turns) {
    if (t.userText) out.push({ role: "user", text: t.userText });
    out.push({ role: "assistant", text: t.assistant.text });
  }
  return out;
}

/** The live words of the notch drop: earlier chunks cut to their last 90 characters, and the last chunk. */
export function liveDrop(chunks: Chunk[]): { earlier: string; last: string } {
  if (chunks.length === 0) return { earlier: "", last: "" };
  let earlier = chunks
    .slice(0, -1)
    .map((c) => c.text)
    .join(" ");
  if (earlier.length > 90) {
    const tail = earlier.slice(-90);
    const space = tail.indexOf(" ");
    earlier = `…${space >= 0 ? tail.slice(space + 1) : tail}`;
  }
  return { earlier, last: chunks[chunks.length - 1].text };
}

const rec = (v: unknown): Record<string, unknown> => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const str = (v: unknown): string | null => (typeof v === "string" ? v : null);

export function parseLayout(value: unknown): VisualizerLayout | null {
  const r = rec(value);
  if (typeof r.notch !== "boolean") return null;
  return { notch: r.notch, notchWidth: num(r.notchWidth) ?? 0, barHeight: num(r.barHeight) ?? 0, topTaken: r.topTaken === true };
}

function newTurnId(now: number): string {
  return `${now}-${Math.random().toString(36).slice(2, 8).padEnd(6, "0")}`;
}

type TimerName =
  | "words"
  | "pasted"
  | "copied"
  | "runtime"
  | "offline"
  | "recovery"
  | "pastedResult"
  | "noAudio"
  | "recorder"
  | "answerCopied"
  | "ipCopied"
  | "phrase";

/** Events heard only when the core raised them: another window cannot script the overlay. */
const CORE_EVENTS = [
  "start-recording",
  "stop-and-process",
  "stream-ready",
  "stream-reset",
  "paste-complete",
  "audio-visualizer-frame",
  "asr-transcript",
  "dictation-pasted",
  "dictation-copied",
  "audio-device-warning",
  "account-gate-message",
  "offline-notice",
  "offline-status-changed",
  "speech-recovery",
  "command-mode-working",
  "command-mode-pasted",
  "command-mode-answer",
  "visualizer-layout",
  "visualizer-pointer",
  "meeting-recorder",
  "overlay-panic-reset",
] as const;

export class OverlayController {
  private state: OverlayState = initialState();
  private readonly listeners = new Set<() => void>();
  private readonly timers = new Map<TimerName, ReturnType<typeof setTimeout>>();
  private phraseTimer: ReturnType<typeof setInterval> | null = null;
  private loudSinceStart = false;
  private reported: { interactive: boolean | null; notchBusy: boolean | null } = { interactive: null, notchBusy: null };
  private stops: (() => void)[] = [];
  /** Finished speed tests, kept for the life of the window by card. */
  readonly speedTestResults = new Map<string, StoredResult>();
  /** Pointer positions from the core, for the view's hover marks. */
  onPointer: ((point: { x: number; y: number } | null) => void) | null = null;

  constructor(
    private readonly bridge: OverlayBridge,
    private readonly now: () => number = Date.now,
  ) {}

  getState = (): OverlayState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Starts listening and asks the core for the starting facts. */
  start(): void {
    for (const name of CORE_EVENTS) {
      this.stops.push(
        this.bridge.listen(name, (payload, fromCore) => {
          if (fromCore) this.handle(name, payload);
        }),
      );
    }
    this.stops.push(this.bridge.listen("account-session-changed", (p) => this.handle("account-session-changed", p)));
    this.report();
    void this.bridge.invoke("has_account_session").then(
      (v) => this.set({ signedIn: v === true }),
      () => this.set({ signedIn: false }),
    );
    void this.bridge.invoke("visualizer_layout").then(
      (v) => {
        const layout = parseLayout(v);
        if (layout) this.set({ layout });
      },
      () => undefined,
    );
    this.call("clear_follow_up failed", "clear_follow_up");
    void this.bridge.invoke("assistant_services").then(
      (v) => {
        const r = rec(v);
        this.set({
          services: {
            speedTestUrl: str(r.speedTestUrl),
            groundingRedirectHost: str(r.groundingRedirectHost) ?? DEFAULT_SERVICES.groundingRedirectHost,
            weatherProviderHome: str(r.weatherProviderHome) ?? DEFAULT_SERVICES.weatherProviderHome,
          },
        });
      },
      (error: unknown) => console.error("assistant_services failed", error),
    );
    void this.bridge.invoke("get_platform_info").then(
      (info) => {
        const command = str(rec(rec(info).defaultHotkeys).command);
        if (command && this.commandHotkeyFromSettings === null) this.set({ commandHotkey: command });
      },
      () => undefined,
    );
  }

  stop(): void {
    for (const s of this.stops.splice(0)) s();
    for (const t of this.timers.values()) clearTimeout(t);
    this.timers.clear();
    if (this.phraseTimer !== null) clearInterval(this.phraseTimer);
    this.phraseTimer = null;
  }

  private commandHotkeyFromSettings: string | null = null;

  /** Applies one setting the overlay follows (at start and on every "setting-changed"). */
  applySetting(key: string, value: unknown): void {
    switch (key) {
      case "showDodoBar":
        this.set({ showDodoBar: value !== false });
        break;
      case "showLiveTranscriptBubble":
        this.set({ liveWordsSetting: typeof value === "boolean" ? value : null });
        break;
      case "measurementSystem":
        this.set({ measurementSystem: value });
        break;
      case "commandHotkey":
        this.commandHotkeyFromSettings = typeof value === "string" && value.trim() ? value : null;
        if (this.commandHotkeyFromSettings) this.set({ commandHotkey: this.commandHotkeyFromSettings });
        break;
    }
  }

  /** Whether the update offer is on screen (it decides its own timing). */
  setOfferShowing(showing: boolean): void {
    if (showing !== this.state.offerShowing) this.set({ offerShowing: showing });
  }

  setCollapsed(collapsed: boolean): void {
    this.set({ collapsed });
  }

  /** Escape, "Done", "Cancel" and the close button: every window and the core reset together. */
  panicReset(): void {
    this.call("panic_reset_overlay failed", "panic_reset_overlay");
  }

  copyRecovery(): void {
    const recovery = this.state.recovery;
    if (!recovery) return;
    this.bridge.invoke("copy_speech_recovery", { sessionId: recovery.sessionId }).then(
      () => this.set({ recoveryCopied: true }),
      (error: unknown) => {
        console.error("copy_speech_recovery failed", error);
        this.clearTimer("recovery");
        this.set({ recovery: null, recoveryCopied: false });
      },
    );
  }

  async copyText(text: string, which: "answer" | "pasted", clipboard: Pick<Clipboard, "writeText"> | undefined = navigator.clipboard): Promise<void> {
    try {
      if (!clipboard) throw new Error("no clipboard");
      await clipboard.writeText(text);
    } catch (error) {
      console.error("Clipboard write failed", error);
      return;
    }
    if (which === "pasted") {
      this.set({ pastedCopied: true });
      return;
    }
    this.set({ answerCopied: true });
    this.after("answerCopied", TIMES.answerCopied, () => this.set({ answerCopied: false }));
  }

  openUrl(url: string): void {
    this.bridge.openUrl(url);
  }

  /** Whether a VPN carries the default route; a failure counts as no. */
  vpnActive = async (): Promise<boolean> => {
    try {
      return (await this.bridge.invoke("speed_test_vpn_active")) === true;
    } catch {
      return false;
    }
  };

  /** A speed test's result sentence replaces its turn's text, and the follow-up hears it. */
  speedTestResult = (turnId: string, sentence: string): void => {
    const turns = this.state.turns.map((t) => (t.turnId === turnId ? { ...t, assistant: { ...t.assistant, text: sentence } } : t));
    if (!turns.some((t) => t.turnId === turnId)) return;
    this.set({ turns });
    if (this.state.followUpAllowed) this.call("arm_follow_up failed", "arm_follow_up", { turns: flattenTurns(turns) });
  };

  speedTestIp = (turnId: string, ip: string | null): void => {
    if (this.state.speedTestIps[turnId] === ip) return;
    this.set({ speedTestIps: { ...this.state.speedTestIps, [turnId]: ip } });
  };

  async copyIp(ip: string, clipboard: Pick<Clipboard, "writeText"> | undefined = navigator.clipboard): Promise<void> {
    try {
      if (!clipboard) throw new Error("no clipboard");
      await clipboard.writeText(ip);
    } catch (error) {
      console.error("Clipboard write failed", error);
      return;
    }
    this.set({ ipCopied: true });
    this.after("ipCopied", TIMES.answerCopied, () => this.set({ ipCopied: false }));
  }

  /** One event of the core (or "account-session-changed" from any window). */
  handle(event: string, payload: unknown): void {
    const p = rec(payload);
    const s = this.state;
    const sessionOf = (key = "session_id") => num(p[key]) ?? num(p.sessionId) ?? num(p.session_id);
    const isCurrent = () => sessionOf() === s.currentSession;
    switch (event) {
      case "start-recording": {
        const session = sessionOf() ?? s.currentSession + 1;
        const target = str(p.translate_to);
        const command = p.command === true;
        const mode: Mode = command && p.follow_up === true ? "follow-up" : command ? "command" : target ? "translate" : null;
        this.bridge.invoke("record_dictation_mark", { name: "ui_show_received" }).catch(() => undefined);
        const raf = typeof requestAnimationFrame === "function" ? requestAnimationFrame : (f: () => void) => setTimeout(f, 16);
        raf(() => raf(() => void this.bridge.invoke("record_dictation_mark", { name: "ui_rendered" }).catch(() => undefined)));
        for (const t of ["runtime", "offline", "recovery", "pasted", "words"] as const) this.clearTimer(t);
        this.loudSinceStart = false;
        this.set({
          currentSession: session,
          translateTarget: target || null,
          mode,
          pastedSession: null,
          runtimeNotice: null,
          recording: true,
          streamReady: false,
          working: false,
          frame: null,
          chunks: [],
          spokenQuestion: "",
          offlineNotice: null,
          recovery: null,
          recoveryCopied: false,
          pastedMark: false,
          noAudioHint: false,
        });
        this.after("noAudio", TIMES.noAudio, () => {
          if (this.state.recording && this.state.layout.notch && !this.loudSinceStart) this.set({ noAudioHint: true });
        });
        break;
      }
      case "stop-and-process":
        if (!isCurrent()) return;
        this.clearTimer("noAudio");
        this.set({ mode: null, recording: false, streamReady: false, working: true, frame: null, noAudioHint: false });
        break;
      case "stream-ready":
        if (isCurrent()) this.set({ streamReady: true });
        break;
      case "stream-reset":
        if (isCurrent()) this.set({ streamReady: false, frame: null });
        break;
      case "paste-complete": {
        const patch: Partial<OverlayState> = { pendingQuestion: null };
        if (isCurrent()) {
          Object.assign(patch, { pastedSession: s.currentSession, mode: null, working: false, runtimeNotice: null, recording: false, streamReady: false });
          this.clearTimer("runtime");
          this.after("words", TIMES.wordsClearAfterPaste, () => this.set({ chunks: [] }));
        }
        this.set(patch);
        break;
      }
      case "audio-visualizer-frame": {
        if (sessionOf("sessionId") !== s.currentSession || !s.recording) return;
        const frame = payload as VisualizerFrame;
        const loud = frameLoudness(frame) >= LOUD;
        if (loud) {
          this.loudSinceStart = true;
          this.clearTimer("noAudio");
        }
        this.set(loud ? { frame, noAudioHint: false } : { frame });
        break;
      }
      case "asr-transcript": {
        if (!isCurrent() || s.pastedSession === s.currentSession) return;
        const utteranceId = String(p.utterance_id ?? "");
        const text = str(p.text) ?? "";
        const isFinal = p.is_final === true;
        const i = s.chunks.findIndex((c) => c.utteranceId === utteranceId);
        const chunks = i >= 0 ? s.chunks.map((c, j) => (j === i ? { utteranceId, text, isFinal } : c)) : [...s.chunks, { utteranceId, text, isFinal }];
        const patch: Partial<OverlayState> = { chunks, spokenQuestion: chunks.map((c) => c.text.trim()).filter(Boolean).join(" ") };
        if (s.turns.length > 0 && s.mode === "follow-up") patch.collapsed = false;
        this.set(patch);
        break;
      }
      case "dictation-pasted":
        if (!isCurrent()) return;
        this.set({ pastedMark: true });
        this.after("pasted", TIMES.pastedMark, () => this.set({ pastedMark: false }));
        break;
      case "dictation-copied": {
        if (!isCurrent()) return;
        const keys = str(p.keys) ?? "Ctrl+V";
        this.set({ copiedKeys: keys, pastedMark: false });
        this.after("copied", TIMES.copiedMark, () => this.set({ copiedKeys: null }));
        break;
      }
      case "audio-device-warning": {
        const message = str(p.message);
        if (!message) return;
        this.set({ runtimeNotice: message });
        this.after("runtime", TIMES.deviceNotice, () => this.set({ runtimeNotice: null }));
        break;
      }
      case "account-gate-message": {
        const reason = str(p.reason);
        const message = str(p.message);
        if (!message || (reason !== "signed_out" && reason !== "token_mint_failed")) return;
        if (s.currentSession === 0 || s.pastedSession === s.currentSession) return;
        this.set({ runtimeNotice: message });
        this.after("runtime", TIMES.gateNotice, () => this.set({ runtimeNotice: null }));
        break;
      }
      case "offline-notice": {
        const message = typeof payload === "string" ? payload : str(p.message);
        if (!message) return;
        this.set({ offlineNotice: message });
        this.after("offline", TIMES.offlineNotice, () => this.set({ offlineNotice: null }));
        break;
      }
      case "offline-status-changed":
        if (p.enabled === true) this.set({ followUpAllowed: false });
        break;
      case "speech-recovery": {
        const sessionId = num(p.sessionId);
        const message = str(p.message);
        const action = str(p.action);
        if (sessionId === null || !message || !action) return;
        this.set({ recovery: { sessionId, message, action }, recoveryCopied: false });
        this.after("recovery", TIMES.recovery, () => this.set({ recovery: null, recoveryCopied: false }));
        break;
      }
      case "account-session-changed": {
        if (typeof p.signedIn !== "boolean") return;
        this.clearTimer("recovery");
        this.set({ signedIn: p.signedIn, recovery: null, recoveryCopied: false });
        break;
      }
      case "command-mode-working": {
        if (p.active !== true) return;
        const question = (str(p.question) ?? "").trim() || s.spokenQuestion;
        this.set({ spokenQuestion: question || s.spokenQuestion, pastedResult: null, collapsed: false, pendingQuestion: question });
        this.clearTimer("pastedResult");
        this.startPhrases();
        break;
      }
      case "command-mode-pasted": {
        this.set({
          pastedResult: { question: s.spokenQuestion, app: str(p.app) ?? "", text: str(p.text) ?? "" },
          spokenQuestion: "",
          pendingQuestion: null,
          pastedCopied: false,
        });
        this.after("pastedResult", TIMES.pastedResult, () => this.set({ pastedResult: null }));
        break;
      }
      case "command-mode-answer": {
        const allowed = p.allow_follow_up !== false;
        const turn: AnswerTurn = {
          turnId: newTurnId(this.now()),
          userText: s.spokenQuestion,
          assistant: {
            text: normalizeAnswerText(p.text),
            sourceUrl: str(p.source_url),
            citations: Array.isArray(p.citations) ? p.citations : [],
            cards: readCards(p.cards, { weatherProviderHome: s.services.weatherProviderHome }),
          },
        };
        const turns = allowed ? [...s.turns, turn] : [turn];
        this.set({ collapsed: false, followUpAllowed: allowed, turns, spokenQuestion: "", answerCopied: false, pendingQuestion: null });
        if (allowed) this.call("arm_follow_up failed", "arm_follow_up", { turns: flattenTurns(turns) });
        else this.call("clear_follow_up failed", "clear_follow_up");
        break;
      }
      case "visualizer-layout": {
        const layout = parseLayout(payload);
        if (layout) this.set({ layout });
        break;
      }
      case "visualizer-pointer": {
        const x = num(p.x);
        const y = num(p.y);
        this.onPointer?.(x !== null && y !== null ? { x, y } : null);
        break;
      }
      case "meeting-recorder":
        this.set({ recorderActive: true });
        this.after("recorder", TIMES.recorderQuiet, () => this.set({ recorderActive: false }));
        break;
      case "overlay-panic-reset":
        this.reset();
        break;
    }
  }

  private reset(): void {
    // The reset says "not interactive" itself, whatever the page thought before.
    this.reported.interactive = false;
    for (const t of ["runtime", "words", "pastedResult", "answerCopied", "ipCopied", "noAudio"] as const) this.clearTimer(t);
    this.set({
      turns: [],
      speedTestIps: {},
      ipCopied: false,
      answerCopied: false,
      collapsed: false,
      pendingQuestion: null,
      pastedResult: null,
      mode: null,
      chunks: [],
      working: false,
      recording: false,
      frame: null,
      runtimeNotice: null,
      offlineNotice: null,
      recovery: null,
      spokenQuestion: "",
      noAudioHint: false,
    });
    this.call("set_visualizer_interactive(false) failed", "set_visualizer_interactive", { interactive: false });
    this.call("clear_follow_up failed", "clear_follow_up");
  }

  private startPhrases(): void {
    if (this.phraseTimer !== null) return;
    this.set({ workingPhrase: nextWorkingPhrase(this.state.workingPhrase) });
    this.phraseTimer = setInterval(() => this.set({ workingPhrase: nextWorkingPhrase(this.state.workingPhrase) }), TIMES.workingPhrase);
  }

  private stopPhrases(): void {
    if (this.phraseTimer === null) return;
    clearInterval(this.phraseTimer);
    this.phraseTimer = null;
  }

  private call<K extends CommandName>(failure: string, cmd: K, ...args: ArgsParameter<K>): void {
    this.bridge.invoke(cmd, ...args).catch((error: unknown) => console.error(failure, error));
  }

  private after(name: TimerName, ms: number, run: () => void): void {
    this.clearTimer(name);
    this.timers.set(
      name,
      setTimeout(() => {
        this.timers.delete(name);
        run();
      }, ms),
    );
  }

  private clearTimer(name: TimerName): void {
    const t = this.timers.get(name);
    if (t !== undefined) clearTimeout(t);
    this.timers.delete(name);
  }

  private set(patch: Partial<OverlayState>): void {
    this.state = { ...this.state, ...patch };
    if (this.state.pendingQuestion === null) {
      this.stopPhrases();
      if (this.state.workingPhrase !== null) this.state = { ...this.state, workingPhrase: null };
    }
    this.report();
    for (const l of this.listeners) l();
  }

  private report(): void {
    const d = derive(this.state);
    if (d.interactive !== this.reported.interactive) {
      this.reported.interactive = d.interactive;
      this.call("set_visualizer_interactive failed", "set_visualizer_interactive", { interactive: d.interactive });
    }
    if (d.notchBusy !== this.reported.notchBusy) {
      this.reported.notchBusy = d.notchBusy;
      this.bridge.invoke("visualizer_notch_busy", { busy: d.notchBusy }).catch(() => undefined);
    }
  }
}


// The Shortcuts section's rules without React: the three roles, key caps, turning key events into
// hotkey tokens and their fixed order, the recorder, and the conflict rows with their suggestions
// and the first-run switch. useShortcuts.ts drives them; tests drive them directly.
//
//   sortTokens(["Space", "ShiftLeft", "ControlLeft"]).join("+");   // "ControlLeft+ShiftLeft+Space"
//   hotkeySymbols("OptionLeft+Space");                              // "⌥LSpace"
//   const texts = conflictQuery(hotkeys);                           // one detect_hotkey_conflicts call
//   const rows = buildConflicts(hotkeys, texts, answer);

import { desktopWords, type DesktopWords } from "../platform/desktopWords";

export type HotkeyRole = "dictation" | "command" | "translate";
export type HotkeyKey = "hotkey" | "commandHotkey" | "translateHotkey";
export type Hotkeys = Record<HotkeyRole, string>;

export interface RoleInfo {
  id: HotkeyRole;
  key: HotkeyKey;
  title: string;
  description: string;
  /** The role's name inside button texts ("Change dictation shortcut"). */
  buttonLabel: string;
  /** The role's name in alert and notice titles. */
  noticeLabel: string;
  /** Replacements tried in this order when the role's hotkey is taken. */
  candidates: readonly string[];
}

export const ROLES: readonly RoleInfo[] = [
  {
    id: "dictation",
    key: "hotkey",
    title: "Dictation",
    description: "Hold to type what you say in the active app.",
    buttonLabel: "dictation",
    noticeLabel: "Dictation",
    candidates: ["Control+Option+Space", "Control+Option+D", "Control+Option+Command+Space"],
  },
  {
    id: "command",
    key: "commandHotkey",
    title: "Assistant",
    description: "Ask a question, or select text and say how to rewrite it.",
    buttonLabel: "Assistant",
    noticeLabel: "Command",
    candidates: ["Control+Option+Shift+Space", "Command+Option+Shift+Space"],
  },
  {
    id: "translate",
    key: "translateHotkey",
    title: "Translate",
    description: "Speak in any language. Sorvane inserts it in the language you choose below.",
    buttonLabel: "translate",
    noticeLabel: "Translation",
    candidates: ["Control+Option+T", "Control+Command+T"],
  },
];

export function roleInfo(role: HotkeyRole): RoleInfo {
  return ROLES.find((r) => r.id === role)!;
}

// ---------------------------------------------------------------------------
// Key caps

/** One key cap per "+"-separated token: modifiers as the desktop names them ("⌥", "Alt"), anything else as written. */
export function keyCaps(hotkey: string, words: DesktopWords = desktopWords()): string[] {
  return hotkey
    .split("+")
    .filter((token) => token !== "")
    .map((token) => words.caps[token] ?? token);
}

/** The hotkey inside running text: the caps run together on a Mac ("⌥Space"), joined elsewhere ("Alt+Space"). */
export function hotkeySymbols(hotkey: string, words: DesktopWords = desktopWords()): string {
  return keyCaps(hotkey, words).join(words.capJoiner);
}

// ---------------------------------------------------------------------------
// Recording

/** What a key event tells the recorder. */
export interface KeyLike {
  key: string;
  code: string;
  /** 1 left, 2 right (KeyboardEvent.location). */
  location: number;
}

const MODIFIER_NAMES: Readonly<Record<string, string>> = { Meta: "Command", Alt: "Option", Control: "Control", Shift: "Shift" };

/** The token a key-down stands for; a modifier names its side when the event tells it. */
export function keyToken(e: KeyLike): string {
  const modifier = MODIFIER_NAMES[e.key];
  if (modifier) return modifier + (e.location === 1 ? "Left" : e.location === 2 ? "Right" : "");
  if (e.code === "Space" || e.key === " " || e.key === "\u00a0") return "Space";
  if (e.key === "CapsLock" || e.key === "Fn") return e.key;
  if ([...e.key].length === 1) return e.key.toUpperCase();
  return e.key;
}

const TOKEN_ORDER = [
  "ControlLeft",
  "ControlRight",
  "Control",
  "OptionLeft",
  "OptionRight",
  "Option",
  "ShiftLeft",
  "ShiftRight",
  "Shift",
  "CommandLeft",
  "CommandRight",
  "Command",
  "Fn",
  "CapsLock",
];

/** Modifiers first in their fixed order, then every other token in locale order. */
export function sortTokens(tokens: Iterable<string>): string[] {
  const rank = (t: string) => {
    const i = TOKEN_ORDER.indexOf(t);
    return i < 0 ? TOKEN_ORDER.length : i;
  };
  return [...tokens].sort((a, b) => rank(a) - rank(b) || (rank(a) === TOKEN_ORDER.length ? a.localeCompare(b) : 0));
}

export const MAX_RECORDED_KEYS = 4;
export const RECORDING_SETTLE_MS = 600;

export interface RecorderHooks {
  /** The finished hotkey for the role being recorded. */
  onRecorded: (role: HotkeyRole, hotkey: string) => void;
  /** Which role is being recorded changed (null: none). */
  onChange: (role: HotkeyRole | null) => void;
  /** False where the platform cannot take Fn as a hotkey. */
  fnAllowed: () => boolean;
  /** An Fn key was refused; the recording ended without a result. */
  onFnRefused: () => void;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

/**
 * Collects up to four distinct tokens for one role. It finishes at the fourth key down, at any key
 * up once a key was collected, or 600 ms after the last key down; finishing with no key writes
 * nothing. Starting another role drops what the first one had collected.
 */
export class HotkeyRecorder {
  private role: HotkeyRole | null = null;
  private tokens = new Set<string>();
  private timer: unknown = null;
  private readonly setTimer: (fn: () => void, ms: number) => unknown;
  private readonly clearTimer: (handle: unknown) => void;

  constructor(private readonly hooks: RecorderHooks) {
    this.setTimer = hooks.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
    this.clearTimer = hooks.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  }

  get recording(): HotkeyRole | null {
    return this.role;
  }

  start(role: HotkeyRole): void {
    this.end();
    this.role = role;
    this.hooks.onChange(role);
  }

  /** Ends the recording without a result. */
  stop(): void {
    if (this.role === null) return;
    this.end();
    this.hooks.onChange(null);
  }

  keyDown(e: KeyLike): void {
    if (this.role === null) return;
    const token = keyToken(e);
    if (token === "Fn" && !this.hooks.fnAllowed()) {
      this.stop();
      this.hooks.onFnRefused();
      return;
    }
    if (this.tokens.size < MAX_RECORDED_KEYS) this.tokens.add(token);
    this.cancelTimer();
    if (this.tokens.size >= MAX_RECORDED_KEYS) {
      this.finish();
      return;
    }
    this.timer = this.setTimer(() => {
      this.timer = null;
      this.finish();
    }, RECORDING_SETTLE_MS);
  }

  keyUp(): void {
    if (this.role === null || this.tokens.size === 0) return;
    this.finish();
  }

  private finish(): void {
    const role = this.role;
    const hotkey = sortTokens(this.tokens).join("+");
    const collected = this.tokens.size > 0;
    this.end();
    this.hooks.onChange(null);
    if (role !== null && collected) this.hooks.onRecorded(role, hotkey);
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.clearTimer(this.timer);
    this.timer = null;
  }

  private end(): void {
    this.cancelTimer();
    this.tokens = new Set();
    this.role = null;
  }
}

// ---------------------------------------------------------------------------
// Conflicts

export interface HotkeyOwner {
  owner: string;
  inAppAction: string | null;
}

export interface HotkeyConflict {
  role: HotkeyRole;
  hotkey: string;
  owner: string;
  inAppAction: string | null;
  suggestion: string | null;
}

/** The kept-conflict identity: role, hotkey and owner joined by ":". */
export function conflictId(c: Pick<HotkeyConflict, "role" | "hotkey" | "owner">): string {
  return `${c.role}:${c.hotkey}:${c.owner}`;
}

/** The three hotkeys then every candidate, each text once, in that order. */
export function conflictQuery(hotkeys: Hotkeys): string[] {
  const texts = [...ROLES.map((r) => hotkeys[r.id]), ...ROLES.flatMap((r) => r.candidates)];
  return [...new Set(texts)];
}

function asOwner(value: unknown): HotkeyOwner | null {
  if (typeof value !== "object" || value === null) return null;
  const { owner, inAppAction } = value as Record<string, unknown>;
  if (typeof owner !== "string") return null;
  return { owner, inAppAction: typeof inAppAction === "string" ? inAppAction : null };
}

/**
 * One row per role whose hotkey has an owner; its suggestion is the first of the role's candidates
 * that no role uses and that has no owner itself. An answer of the wrong shape counts as none.
 */
export function buildConflicts(hotkeys: Hotkeys, query: readonly string[], answer: unknown): HotkeyConflict[] {
  const owners = new Map<string, HotkeyOwner | null>();
  if (Array.isArray(answer) && answer.length === query.length) query.forEach((text, i) => owners.set(text, asOwner(answer[i])));
  const used = new Set(Object.values(hotkeys));
  const rows: HotkeyConflict[] = [];
  for (const role of ROLES) {
    const hotkey = hotkeys[role.id];
    const owner = owners.get(hotkey);
    if (!owner) continue;
    const suggestion = role.candidates.find((c) => !used.has(c) && !owners.get(c)) ?? null;
    rows.push({ role: role.id, hotkey, owner: owner.owner, inAppAction: owner.inAppAction, suggestion });
  }
  return rows;
}

export interface FirstRunContext {
  /** Nothing was dictated yet ("usageLog" missing or empty). */
  usageLogEmpty: boolean;
  /** The roles whose settings key was ever written. */
  writtenRoles: ReadonlySet<HotkeyRole>;
}

export interface FirstRunOutcome {
  /** Conflicts the program resolves itself by switching to their suggestion. */
  switched: HotkeyConflict[];
  /** The rows still shown. */
  remaining: HotkeyConflict[];
  /** Settings opens at Shortcuts. */
  openSettings: boolean;
}

/**
 * The first check of a window: a new user's clash with a default that was never stored moves to its
 * suggestion by itself; an in-app overlap never does. Settings opens when anything moved or a real
 * clash is left.
 */
export function firstRunSwitch(rows: readonly HotkeyConflict[], ctx: FirstRunContext): FirstRunOutcome {
  const switched: HotkeyConflict[] = [];
  const remaining: HotkeyConflict[] = [];
  for (const row of rows) {
    const switches = ctx.usageLogEmpty && row.inAppAction === null && row.suggestion !== null && !ctx.writtenRoles.has(row.role);
    (switches ? switched : remaining).push(row);
  }
  const openSettings = switched.length > 0 || remaining.some((r) => r.inAppAction === null);
  return { switched, remaining, openSettings };
}

/** The number of shown clashes that are not in-app overlaps: the section's warning and the rail's dot. */
export function attentionCount(rows: readonly HotkeyConflict[]): number {
  return rows.filter((r) => r.inAppAction === null).length;
}

/** The section header's subtitle and whether it is in the warning tone. */
export function sectionSubtitle(count: number): { text: string; warning: boolean } {
  if (count === 1) return { text: "A shortcut needs your attention", warning: true };
  if (count > 1) return { text: `${count} shortcuts need your attention`, warning: true };
  return { text: "Dictate, ask the Assistant, or translate", warning: false };
}

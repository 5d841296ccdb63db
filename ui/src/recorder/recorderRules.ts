// The recorder window's rules: the meter's level and history, the clock and "ago" labels, the
// people's colours, letters and count, the window's width per view, and the neck drawn while the
// docked strip is pulled down. Pure functions; RecorderPage draws what they return.
import { isRecord } from "../bridge/protocol";

export const METER_HISTORY = 29;
export const PEAK_FLOOR = 0.25;
const PEAK_DECAY = 0.966;
/** Levels up to this share are the meter's silence. */
const METER_FLOOR = 0.06;
export const PULL_TO_POP = 72;
export const ACCENT = "#b59cff";
export const YOU_COLOR = "#DCD3FF";
const PALETTE = ["#F2C46D", "#7BE0B5", "#7CC4FF", "#F5A3C7", "#C9E38A"];

/** A level from an RMS amplitude 0..1: −54 dB and below is 0, −6 dB and above is 1. */
export function meterLevel(amplitude: number): number {
  if (!(amplitude > 0)) return 0;
  return Math.min(1, Math.max(0, (20 * Math.log10(amplitude) + 54) / 48));
}

export interface MeterHistory {
  mine: number[];
  theirs: number[];
  peakMine: number;
  peakTheirs: number;
  /** Frames counted toward the next bar and their loudest levels. */
  count: number;
  maxMine: number;
  maxTheirs: number;
}

export const EMPTY_HISTORY: MeterHistory = { mine: [], theirs: [], peakMine: 0, peakTheirs: 0, count: 0, maxMine: 0, maxTheirs: 0 };

const pushBar = (bars: number[], value: number) => [...bars, value].slice(-METER_HISTORY);

/** The history after one frame: one bar per two frames, the loudest of the two; paused frames leave it. */
export function advanceMeter(h: MeterHistory, frame: { micLevel: number; systemLevel: number; paused: boolean }): MeterHistory {
  if (frame.paused) return h;
  const maxMine = Math.max(h.maxMine, meterLevel(frame.micLevel));
  const maxTheirs = Math.max(h.maxTheirs, meterLevel(frame.systemLevel));
  const count = h.count + 1;
  if (count < 2) return { ...h, count, maxMine, maxTheirs };
  return {
    mine: pushBar(h.mine, maxMine),
    theirs: pushBar(h.theirs, maxTheirs),
    peakMine: Math.max(maxMine, PEAK_FLOOR, h.peakMine * PEAK_DECAY),
    peakTheirs: Math.max(maxTheirs, PEAK_FLOOR, h.peakTheirs * PEAK_DECAY),
    count: 0,
    maxMine: 0,
    maxTheirs: 0,
  };
}

/** The newest `n` values, zeros in front, each scaled against the side's peak above the floor. */
export function meterBars(values: readonly number[], peak: number, n: number): number[] {
  const newest = values.slice(-n);
  const padded = [...new Array<number>(n - newest.length).fill(0), ...newest];
  const span = peak - METER_FLOOR;
  return padded.map((v) => (span > 0 ? Math.min(1, Math.max(0, v - METER_FLOOR) / span) : 0));
}

/** "0:59", "59:59", "1:00:00", "1:02:05". */
export function elapsedLabel(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const two = (n: number) => String(n).padStart(2, "0");
  if (s < 3600) return `${Math.floor(s / 60)}:${two(s % 60)}`;
  return `${Math.floor(s / 3600)}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}

/** "just now", "40 s ago", "2 min ago". */
export function agoLabel(seconds: number): string {
  if (seconds < 15) return "just now";
  if (seconds < 60) return `${Math.round(seconds)} s ago`;
  return `${Math.floor(seconds / 60)} min ago`;
}

/** A caption's age: "now" for the last 8 seconds, else as `agoLabel`. */
export const captionAge = (seconds: number) => (seconds < 8 ? "now" : agoLabel(seconds));

export type PersonKind = "you" | "named" | "seen" | "others";

export interface LivePerson {
  speakerId: string | null;
  name: string | null;
  kind: PersonKind;
  lastSpoke: number | null;
}

export interface LiveCaption {
  speakerId: string;
  name: string | null;
  kind: PersonKind;
  text: string;
  end: number;
}

export interface LiveSnapshot {
  people: LivePerson[];
  caption: LiveCaption | null;
}

export const EMPTY_SNAPSHOT: LiveSnapshot = { people: [], caption: null };

const KINDS: ReadonlySet<string> = new Set(["you", "named", "seen", "others"]);
const text = (v: unknown) => (typeof v === "string" ? v : null);
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

/** The core's live snapshot read defensively: malformed people are left out, a malformed caption is none. */
export function readSnapshot(reply: unknown): LiveSnapshot {
  if (!isRecord(reply)) return EMPTY_SNAPSHOT;
  const people = (Array.isArray(reply.people) ? reply.people : []).flatMap((p): LivePerson[] =>
    isRecord(p) && typeof p.kind === "string" && KINDS.has(p.kind)
      ? [{ speakerId: text(p.speakerId), name: text(p.name), kind: p.kind as PersonKind, lastSpoke: num(p.lastSpoke) }]
      : [],
  );
  const c = reply.caption;
  const caption =
    isRecord(c) && typeof c.text === "string" && typeof c.kind === "string" && KINDS.has(c.kind)
      ? { speakerId: text(c.speakerId) ?? "", name: text(c.name), kind: c.kind as PersonKind, text: c.text, end: num(c.end) ?? 0 }
      : null;
  return { people, caption };
}

export const personKey = (p: LivePerson) => p.speakerId ?? `seen:${p.name ?? ""}`;

/** The person's colour; none for the other side not yet named. */
export function personColor(p: Pick<LivePerson, "kind" | "speakerId" | "name">): string | null {
  if (p.kind === "you") return YOU_COLOR;
  if (p.kind === "others") return null;
  let n: number;
  if (p.speakerId !== null) {
    const digits = p.speakerId.replace(/\D/g, "");
    n = digits ? Number(digits) : 0;
  } else {
    n = [...(p.name ?? "")].reduce((sum, ch) => sum + ch.codePointAt(0)!, 0);
  }
  return PALETTE[(n + 2) % PALETTE.length]!;
}

export function avatarLetter(p: Pick<LivePerson, "kind" | "name">): string {
  if (p.kind === "you") return "Y";
  if (p.kind === "others") return "?";
  const first = [...(p.name ?? "").trim()][0];
  return first ? first.toUpperCase() : "?";
}

/** Everyone but the unnamed other side, which counts once however many stretches it has. */
export function peopleCount(people: readonly LivePerson[]): number {
  const named = people.filter((p) => p.kind !== "others").length;
  return named + (people.some((p) => p.kind === "others") ? 1 : 0);
}

export const peopleLabel = (count: number) => `${count} ${count === 1 ? "person" : "people"}`;

export interface Layout {
  docked: boolean;
  canDock: boolean;
  notchWidth: number;
  barHeight: number;
}

export const INITIAL_LAYOUT: Layout = { docked: false, canDock: false, notchWidth: 0, barHeight: 0 };

export function readLayout(v: unknown): Layout | null {
  if (!isRecord(v) || typeof v.docked !== "boolean") return null;
  return { docked: v.docked, canDock: v.canDock === true, notchWidth: num(v.notchWidth) ?? 0, barHeight: num(v.barHeight) ?? 0 };
}

/** The window's width for the view: the strip around the notch, or the 400-wide floating window. */
export function windowWidth(layout: Layout, open: boolean): number {
  if (!layout.docked) return 400;
  if (layout.notchWidth > 0) return open ? Math.max(layout.notchWidth + 250, 440) : layout.notchWidth + 210;
  return open ? 400 : 156;
}

/**
 * The black neck joining the pulled strip to what hangs under it: width w, height h, pull
 * progress p (0..1), with the strip open or closed. Empty when there is no height.
 */
export function notchNeckPath(w: number, h: number, p: number, open: boolean): string {
  if (h <= 0) return "";
  const r = w / 2;
  const s = 16 * p;
  const half = (w * (1 - (open ? 0.3 : 0.5) * p)) / 2;
  const u = r + half;
  const d = r - half;
  const f = h / 2;
  const n = (v: number) => Number(v.toFixed(2));
  let path = `M${n(s)},-1 L${n(w - s)},-1 C${n(w - s)},${n(0.3 * h)} ${n(u)},${n(0.2 * h)} ${n(u)},${n(f)}`;
  if (open) {
    const m = 0.03 * w * p + 18 * p;
    path += ` C${n(u)},${n(0.8 * h)} ${n(w - m)},${n(0.7 * h)} ${n(w - m)},${n(h + 1)} L${n(m)},${n(h + 1)} C${n(m)},${n(0.7 * h)} ${n(d)},${n(0.8 * h)} ${n(d)},${n(f)}`;
  } else {
    const m = Math.min(half, f);
    path += ` L${n(u)},${n(h - m)} A${n(half)},${n(m)} 0 0 1 ${n(d)},${n(h - m)}`;
  }
  return `${path} C${n(d)},${n(0.2 * h)} ${n(s)},${n(0.3 * h)} ${n(s)},-1 Z`;
}

/** The spring back of a released pull: distance × (1 − t)³ for t from 0 to 1. */
export const springBack = (distance: number, t: number) => distance * (1 - Math.min(1, Math.max(0, t))) ** 3;

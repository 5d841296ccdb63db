// The visualizer styles the pill can draw, the stored choice, and how a meter frame from the core
// becomes each renderer's input.
import type { SettingsStore } from "../../store/settingsStore";

export type VisualizerStyleId =
  | "original"
  | "dodo"
  | "cat"
  | "afterglow"
  | "pebble"
  | "mini"
  | "calm"
  | "winamp-tribute-1"
  | "winamp-tribute-2";

export interface VisualizerStyleInfo {
  id: VisualizerStyleId;
  name: string;
  description: string;
  detail: string;
}

/** Gallery order. */
export const VISUALIZER_STYLES: readonly VisualizerStyleInfo[] = [
  { id: "original", name: "Original", description: "Classic waveform", detail: "Supports themes" },
  { id: "dodo", name: "Sorvane Dodo", description: "Color in motion", detail: "Signature preset" },
  { id: "cat", name: "Typing Cat", description: "A tropical typing companion", detail: "Double-size pill · 200 × 60" },
  { id: "afterglow", name: "Afterglow", description: "Light that lingers", detail: "Signature preset" },
  { id: "pebble", name: "Pebble", description: "Soft, expressive shapes", detail: "Signature preset" },
  { id: "mini", name: "Afterglow Mini", description: "Floating points of light", detail: "Signature preset" },
  { id: "calm", name: "Sorvane Calm", description: "A measured rhythm", detail: "Signature preset" },
  { id: "winamp-tribute-1", name: "Winamp Tribute 1", description: "Old-school spectrum bars", detail: "Retro tribute" },
  { id: "winamp-tribute-2", name: "Winamp Tribute 2", description: "Retro spectrum histogram", detail: "Retro tribute" },
];

export const ACTIVE_STYLE_KEY = "activeVisualizerStyle";
export const DODO_DEFAULT_APPLIED_KEY = "dodoVisualizerDefaultApplied";
export const DEFAULT_STYLE: VisualizerStyleId = "dodo";

export function isVisualizerStyle(value: unknown): value is VisualizerStyleId {
  return VISUALIZER_STYLES.some((s) => s.id === value);
}

/** A stored value as a catalogue id; anything the catalogue does not hold reads as "dodo". */
export function normalizeVisualizerStyle(value: unknown): VisualizerStyleId {
  return isVisualizerStyle(value) ? value : DEFAULT_STYLE;
}

/**
 * The active style. The first read on a profile (no "dodoVisualizerDefaultApplied" true yet)
 * moves it to "dodo" once and remembers that; later choices are kept.
 */
export async function loadVisualizerStyle(store: SettingsStore): Promise<VisualizerStyleId> {
  const applied = await store.get(DODO_DEFAULT_APPLIED_KEY);
  if (applied !== true) {
    await store.set(ACTIVE_STYLE_KEY, DEFAULT_STYLE);
    await store.set(DODO_DEFAULT_APPLIED_KEY, true);
    await store.save();
    return DEFAULT_STYLE;
  }
  return normalizeVisualizerStyle(await store.get(ACTIVE_STYLE_KEY));
}

export function visualizerPillSize(style: VisualizerStyleId): { width: number; height: number } {
  return style === "cat" ? { width: 200, height: 60 } : { width: 100, height: 30 };
}

/** One "audio-visualizer-frame" from the core, as far as the renderers read it. */
export interface VisualizerFrame {
  level: number;
  rms?: number;
  bands: number[];
  transient: number;
  centroid?: number;
}

export const LEVEL_FLOOR = 0.0035;
export const LEVEL_CEILING = 0.035;

export const STYLE_SENSITIVITY: Record<Exclude<VisualizerStyleId, "original">, number> = {
  dodo: 2,
  cat: 1,
  afterglow: 2,
  pebble: 1.5,
  mini: 1.5,
  calm: 2,
  "winamp-tribute-1": 2,
  "winamp-tribute-2": 2.5,
};

export const clamp01 = (x: number) => (Number.isFinite(x) ? Math.min(1, Math.max(0, x)) : 0);

/** Loudness as an rms figure, to the meter's 0..1 scale at a sensitivity. */
export function levelFromRms(rms: number, sensitivity: number): number {
  return clamp01((rms * sensitivity - LEVEL_FLOOR) / (LEVEL_CEILING - LEVEL_FLOOR));
}

/** The frame's loudness; a frame with only `level` maps it back onto the rms scale. */
export function frameRms(frame: Pick<VisualizerFrame, "level" | "rms"> | null | undefined): number {
  if (!frame) return 0;
  if (typeof frame.rms === "number" && Number.isFinite(frame.rms)) return frame.rms;
  return frame.level > 0 ? frame.level * (LEVEL_CEILING - LEVEL_FLOOR) + LEVEL_FLOOR : 0;
}

/** The level a style's renderer draws for a frame (every style but "original"). */
export function styleLevel(style: Exclude<VisualizerStyleId, "original">, frame: Pick<VisualizerFrame, "level" | "rms"> | null | undefined): number {
  if (!frame) return 0;
  return levelFromRms(frameRms(frame), STYLE_SENSITIVITY[style]);
}

/** The cat's input: raw loudness and when it arrived. */
export interface CatLoudness {
  rms: number;
  time: number;
}

/** Synthetic frame at t seconds, for the original style's previews. */
export function syntheticFrame(t: number): VisualizerFrame {
  const bands: number[] = [];
  const n = 0.42 + 0.18 * Math.sin(0.95 * t);
  for (let p = 0; p < 16; p++) {
    const m = p / 15;
    const band =
      Math.exp(-((m - n) ** 2) / 0.02) * (0.52 + 0.28 * Math.sin(3.1 * t)) +
      0.14 * Math.max(0, m - 0.52) * (0.45 + 0.55 * Math.sin(16.5 * t + 0.9 * p)) +
      0.18 * (0.5 + 0.5 * Math.sin(2.05 * t + 0.35 * p)) +
      0.05 * Math.sin(6.8 * t + 1.4 * p);
    bands.push(Math.min(1, Math.max(0.04, band)));
  }
  const c = 0.33 + 0.22 * Math.sin(0.75 * t) + 0.14 * Math.sin(2.15 * t + 0.4);
  return {
    bands,
    level: 0.36 + 0.34 * (0.5 + 0.5 * Math.sin(2.55 * t)),
    transient: Math.min(1, 1.35 * Math.max(0, Math.sin(8.9 * t)) ** 20),
    centroid: c - Math.floor(c),
  };
}

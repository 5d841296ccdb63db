// The "original" style's engine: 16 bars whose new energy enters at the right and drifts left,
// coloured along the pill theme's three-stop gradient.
import { clamp01, type VisualizerFrame } from "./catalogue";

export const BAR_COUNT = 16;

export interface OriginalBarsState {
  values: number[];
  counter: number;
  seeded: boolean;
}

export const newOriginalBarsState = (): OriginalBarsState => ({ values: new Array(BAR_COUNT).fill(0), counter: 0, seeded: false });

/** The idle seed shown while recording before the first frame arrives. */
export function seedIdle(state: OriginalBarsState) {
  if (state.seeded) return;
  state.seeded = true;
  state.values = new Array(BAR_COUNT).fill(0);
  [state.values[12], state.values[13], state.values[14], state.values[15]] = [0.08, 0.44, 0.18, 0.58];
  state.counter = 0;
}

/** One step (display frames at least 33 ms apart). */
export function stepOriginalBars(state: OriginalBarsState, frame: VisualizerFrame | null) {
  state.counter += 1;
  const n = state.counter;
  const r = 0.58 + 0.08 * Math.sin(0.17 * n);
  const old = state.values;
  const at = (x: number) => (x >= BAR_COUNT ? 0 : old[Math.floor(x)] + ((x >= BAR_COUNT - 1 ? 0 : old[Math.floor(x) + 1]) - old[Math.floor(x)]) * (x - Math.floor(x)));
  const next = old.map((_, j) => {
    const v = at(j + r) * 0.965;
    return v < 0.002 ? 0 : v;
  });
  state.values = next;
  if (!frame) return;
  const b = frame.bands;
  const o = Array.from({ length: 8 }, (_, i) => ((b[2 * i] ?? 0) + (b[2 * i + 1] ?? 0)) / 2);
  const u = Math.max(0, ...o);
  const transient = clamp01(frame.transient);
  const d = clamp01(Math.max(u, clamp01(frame.level) ** 0.65 * 0.92) + transient * 0.15);
  if (d < 0.02) return;
  const f = (o[0] + o[1] + o[2]) / 3;
  const p = (o[3] + o[4] + o[5]) / 3;
  const m = (o[6] + o[7]) / 2;
  const y = 0.94 + 0.06 * Math.sin(0.43 * n + p * Math.PI);
  const base = Math.floor(n / 2) % 8;
  const w = (c: number) => (u <= 0 ? 0 : clamp01(o[(base + c) % 8] / u) ** 0.48);
  const fresh = [
    d * (0.1 + 0.52 * w(0) + 0.08 * frame.transient),
    d * (0.18 + 0.66 * w(3) + 0.08 * f),
    d * (0.28 + 0.68 * w(5) + 0.2 * frame.transient),
    d * (0.08 + 0.56 * w(7) + 0.08 * m),
  ];
  fresh.forEach((v, i) => {
    next[12 + i] = Math.max(next[12 + i], clamp01(v * y));
  });
}

function hexChannels(hex: string): [number, number, number] {
  const digits = hex.startsWith("#") ? hex.slice(1) : hex;
  return [0, 2, 4].map((i) => {
    const v = parseInt(digits.slice(i, i + 2), 16);
    return Number.isFinite(v) ? v : 0;
  }) as [number, number, number];
}

/** The theme gradient at a (0..1) as a CSS rgb() colour. */
export function themeGradient(a: number, low: string, mid: string, high: string): string {
  const [from, to, f] = a < 0.5 ? [low, mid, a / 0.5] : [mid, high, Math.min(1, (a - 0.5) / 0.5)];
  const x = hexChannels(from);
  const y = hexChannels(to);
  const c = x.map((v, i) => Math.round(v + (y[i] - v) * f));
  return `rgb(${c[0]}, ${c[1]}, ${c[2]})`;
}

/** What one bar shows for its value, the frame's level L and transient T. */
export function barLook(i: number, v: number, level: number, transient: number) {
  const k = 1 + 0.08 * Math.sin(0.83 * i + 2 * Math.PI * level);
  const outer = i < 2 || i >= BAR_COUNT - 2;
  const c = 1 + transient * (outer ? 0.22 : 0.22 * 0.35);
  const M = Math.min(1, Math.max(0, v) ** 0.58 * k * c * 1.14);
  const A = Math.min(1, Math.max(0.06, M));
  return { height: 8 + 84 * M, amount: A, opacity: 0.55 + 0.45 * A };
}

/** One spring step (stiffness 560, damping 19, mass 0.24) toward a target. */
export function springStep(x: number, velocity: number, target: number, dt: number): [number, number] {
  const h = Math.min(dt, 0.05);
  const steps = Math.max(1, Math.ceil(h / (1 / 240)));
  let pos = x;
  let vel = velocity;
  const sub = h / steps;
  for (let s = 0; s < steps; s++) {
    const acc = (-560 * (pos - target) - 19 * vel) / 0.24;
    vel += acc * sub;
    pos += vel * sub;
  }
  return [pos, vel];
}

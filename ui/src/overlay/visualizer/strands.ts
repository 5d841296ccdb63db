// The "dodo" renderer's engine: six coloured strands whose voice travels right to left (or bounces
// in place) and settles into a slow resting motion.

export interface StrandsSettings {
  speed: number;
  thickness: number;
  depth: number;
  /** Seconds. */
  rise: number;
  /** Seconds. */
  fall: number;
  sharpness: number;
  inPlace: boolean;
  responseSpeed: number;
  actualSize: boolean;
}

export const DODO_SETTINGS: StrandsSettings = {
  speed: 1.4,
  thickness: 1.5,
  depth: 3,
  rise: 0.02,
  fall: 0.1,
  sharpness: 0,
  inPlace: false,
  responseSpeed: 1,
  actualSize: true,
};

export const STRAND_COUNT = 6;
const HISTORY = 240;
const STEP = 1 / 60;
const FREQUENCY = [0.63, 0.81, 0.71, 0.92, 0.58, 0.77];
const TRAVEL = [1.1, 0.88, 1, 0.8, 1.22, 0.95];
const CYCLES = [1.25, 1.9, 1.5, 2.3, 1.1, 1.7];
export const STRANDS_WIDTH = 360;
export const STRANDS_HEIGHT = 72;
const POINTS = 81;

interface Strand {
  energy: number;
  lift: number;
  swell: number;
  idle: number;
  clock: number;
  phase: number;
  ripple: number;
  swells: Float64Array;
  waves: Float64Array;
  head: number;
}

export interface StrandsState {
  strands: Strand[];
  stepped: boolean;
  accumulator: number;
  started: boolean;
  /** Displacements of one strand, reused by every drawing. */
  scratch: Float64Array;
}

export function newStrandsState(): StrandsState {
  return {
    strands: Array.from({ length: STRAND_COUNT }, (_, k) => ({
      energy: 0,
      lift: 0,
      swell: 0,
      idle: 0,
      clock: 0,
      phase: 2.17 * k + 0.4,
      ripple: 1.31 * k + 1.7,
      swells: new Float64Array(HISTORY),
      waves: new Float64Array(HISTORY),
      head: 0,
    })),
    stepped: false,
    accumulator: 0,
    started: false,
    scratch: new Float64Array(POINTS),
  };
}

const fract = (x: number) => x - Math.floor(x);
const hash = (x: number) => fract(Math.sin(127.1 * x) * 43758.5453);
function smoothNoise(x: number, s: number): number {
  const i = Math.floor(x);
  const f = x - i;
  const w = f * f * (3 - 2 * f);
  const a = hash(i + s);
  return a + (hash(i + 1 + s) - a) * w;
}
export function strandNoise(x: number, seed: number): number {
  return 0.65 * smoothNoise(x, 57.3 * seed) + 0.35 * smoothNoise(2.3 * x, 57.3 * seed + 19.1);
}

/** One 1/60 s step of every strand at input level `v`. */
export function stepStrands(state: StrandsState, level: number, settings: StrandsSettings) {
  const v = Number.isFinite(level) ? Math.min(1, Math.max(0, level)) : 0;
  const u = (settings.inPlace ? settings.responseSpeed : 1) / 60;
  state.stepped = true;
  state.strands.forEach((s, k) => {
    s.idle += STEP;
    s.clock += u;
    const tc = v > s.energy ? settings.rise * (1 + 0.2 * k) : settings.fall * (1 + 0.15625 * k);
    s.energy += (v - s.energy) * (1 - Math.exp(-STEP / tc));
    const a = 1 - Math.exp(-u / (0.045 + 0.006 * k));
    s.lift += (s.energy - s.lift) * a;
    s.swell += (s.lift - s.swell) * a;
    const m = 0.55 + 0.45 * strandNoise(0.8 * s.clock, k + 1);
    const y = 2 * strandNoise(0.3 * s.clock, k + 23) - 1;
    const b = 0.7 + 0.6 * strandNoise(0.35 * s.clock, k + 11);
    const w =
      u * 2 * Math.PI * b * (0.75 + 0.25 * s.energy) * (settings.inPlace ? 0.6 * CYCLES[k] : (settings.speed * CYCLES[k]) / TRAVEL[k]);
    s.phase += w;
    s.ripple += 1.618 * w;
    s.head = (s.head + 1) % HISTORY;
    s.swells[s.head] = s.swell;
    s.waves[s.head] = 0.78 * m * (0.74 * Math.sin(s.phase) + 0.26 * Math.sin(s.ripple)) + 0.22 * y;
  });
}

/** Runs the 1/60 s steps a display frame's elapsed time holds (capped at 0.06 s; 1/60 the first time). */
export function advanceStrands(state: StrandsState, elapsed: number, level: number, settings: StrandsSettings) {
  state.accumulator += state.started ? Math.min(0.06, Math.max(0, elapsed)) : STEP;
  state.started = true;
  while (state.accumulator >= STEP - 1e-9) {
    state.accumulator -= STEP;
    stepStrands(state, level, settings);
  }
}

function readBehind(buffer: Float64Array, head: number, entries: number): number {
  const whole = Math.floor(entries);
  const frac = entries - whole;
  const i0 = (((head - whole) % HISTORY) + HISTORY) % HISTORY;
  const i1 = (i0 - 1 + HISTORY) % HISTORY;
  return buffer[i0] + (buffer[i1] - buffer[i0]) * frac;
}

function displacement(s: Strand, k: number, t: number, settings: StrandsSettings): number {
  const shape = (sw: number, q: number) => 29 * Math.tanh((44 * Math.tanh(0.7 * sw * settings.depth) * q) / 29);
  if (settings.inPlace) {
    const q = 0.8 * Math.sin(2 * Math.PI * t * (0.65 + 0.065 * k) + 1.1 * k + 0.4) + 0.2 * Math.sin(2.6 * Math.PI * t + 0.7 * k + 0.4);
    return shape(s.swells[s.head], s.waves[s.head] * q);
  }
  const age = ((1 - t) * TRAVEL[k] + 0.035 * k) / settings.speed;
  const behind = Math.min(HISTORY - 1, 60 * age);
  return shape(readBehind(s.swells, s.head, behind), readBehind(s.waves, s.head, behind));
}

/** x with two decimals, the same for every path. */
const X_TEXT = Array.from({ length: POINTS }, (_, i) => (-6 + (372 * i) / 80).toFixed(2));

/** Two decimals, as toFixed(2) writes them, without its cost. */
function fixed2(x: number): string {
  const n = Math.round(x * 100);
  const sign = n < 0 ? "-" : "";
  const a = Math.abs(n);
  const frac = a % 100;
  return `${sign}${(a - frac) / 100}.${frac < 10 ? "0" : ""}${frac}`;
}

/** The six strands' SVG paths (81 points each, two decimals). */
export function strandPaths(state: StrandsState, settings: StrandsSettings): string[] {
  return state.strands.map((s, k) => {
    if (!state.stepped) return `M-6.00 36.00L366.00 36.00`;
    const ds = state.scratch;
    for (let i = 0; i < POINTS; i++) ds[i] = displacement(s, k, i / 80, settings);
    if (settings.sharpness > 0) {
      // Pull toward the straight line between the values at the nearest eighths.
      const copy = Float64Array.from(ds);
      for (let i = 0; i < POINTS; i++) {
        const lo = Math.floor(i / 10) * 10;
        const hi = Math.min(80, lo + 10);
        const f = hi === lo ? 0 : (i - lo) / (hi - lo);
        const lin = copy[lo] + (copy[hi] - copy[lo]) * f;
        ds[i] += (lin - ds[i]) * settings.sharpness;
      }
    }
    let d = "";
    for (let i = 0; i < POINTS; i++) {
      const t = i / 80;
      const angle = 2.17 * k + 0.4 + (s.idle - (1 - t) * TRAVEL[k]) * 2 * Math.PI * FREQUENCY[k] * 0.78;
      const rest = 1.4 * (0.88 * Math.sin(angle) + 0.12 * Math.sin(1.57 * angle + k));
      d += `${i === 0 ? "M" : "L"}${X_TEXT[i]} ${fixed2(36 + rest + ds[i])}`;
    }
    return d;
  });
}

/** The gallery's still picture: each strand stepped 90 times with a gently varying level. */
export function stillStrandsState(settings: StrandsSettings = DODO_SETTINGS): StrandsState {
  const state = newStrandsState();
  for (let i = 0; i < 90; i++) stepStrands(state, 0.4 + 0.2 * Math.sin(0.17 * i), settings);
  return state;
}

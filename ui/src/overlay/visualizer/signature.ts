// The signature family's engine: "afterglow", "pebble", "mini", "calm" and the demo's "ion" share
// one state advanced at most 30 times a second.

export type SignatureStyle = "afterglow" | "pebble" | "mini" | "calm" | "ion";

export interface SignatureSettings {
  /** Milliseconds. */
  rise: number;
  fall: number;
  height: number;
  width: number;
  trail: number;
  driftSpeed: number;
  peakHold: number;
  peakFall: number;
}

const BASE: Omit<SignatureSettings, "rise" | "fall"> = { height: 1, width: 1, trail: 1, driftSpeed: 1, peakHold: 180, peakFall: 800 };

/** The demo's starting values (and its "Reset style"). */
export const SIGNATURE_DEFAULTS: Record<SignatureStyle, SignatureSettings> = {
  afterglow: { ...BASE, rise: 35, fall: 200 },
  pebble: { ...BASE, rise: 100, fall: 380 },
  mini: { ...BASE, rise: 35, fall: 140, peakHold: 600, peakFall: 1875 },
  ion: { ...BASE, rise: 55, fall: 420 },
  calm: { ...BASE, rise: 160, fall: 550 },
};

/** The values the overlay and the gallery draw with. */
export const SIGNATURE_OVERLAY: Record<Exclude<SignatureStyle, "ion">, SignatureSettings> = {
  afterglow: { ...BASE, rise: 10, fall: 50, height: 2, peakHold: 500, peakFall: 800 },
  pebble: { ...BASE, rise: 100, fall: 50, height: 3, width: 0.6 },
  mini: { ...BASE, rise: 10, fall: 50, height: 2.5, peakHold: 0, peakFall: 600 },
  calm: { ...BASE, rise: 50, fall: 50, height: 3, width: 1.6, driftSpeed: 3 },
};

export interface SignatureState {
  time: number;
  phase: number;
  history: Array<[number, number]>;
  afterglow: number[];
  afterglowPeak: number[];
  afterglowHold: number[];
  pebble: number[];
  mini: number[];
  miniPeak: number[];
  miniHold: number[];
  ion: number[];
  calm: number[];
  calmInput: number;
  stepped: boolean;
  sinceStep: number;
}

export function newSignatureState(): SignatureState {
  const zeros = (n: number) => new Array<number>(n).fill(0);
  return {
    time: 0,
    phase: 0,
    history: [],
    afterglow: zeros(19),
    afterglowPeak: zeros(19),
    afterglowHold: zeros(19),
    pebble: zeros(7),
    mini: zeros(7),
    miniPeak: zeros(7),
    miniHold: zeros(7),
    ion: zeros(7),
    calm: zeros(8),
    calmInput: 0,
    stepped: false,
    sinceStep: 0,
  };
}

/** Moves x toward target with the rise time going up and the fall time going down (seconds). */
export function follow(x: number, target: number, dt: number, rise: number, fall: number): number {
  return x + (target - x) * (1 - Math.exp(-dt / (target > x ? rise : fall)));
}

/** A peak that holds for `holdTime` and then falls at `fallRate` per second; returns [peak, hold]. */
export function peakStep(v: number, peak: number, hold: number, dt: number, holdTime: number, fallRate: number): [number, number] {
  if (v >= peak) return [v, holdTime];
  return [Math.max(v, peak - Math.max(0, dt - hold) * fallRate), Math.max(0, hold - dt)];
}

function delayed(state: SignatureState, a: number): number {
  const target = state.time - a;
  const h = state.history;
  if (h.length === 0 || target < h[0][0]) return 0;
  for (let i = h.length - 1; i >= 0; i--) {
    if (h[i][0] <= target) {
      if (i === h.length - 1) return h[i][1];
      const [t0, v0] = h[i];
      const [t1, v1] = h[i + 1];
      return t1 === t0 ? v1 : v0 + ((v1 - v0) * (target - t0)) / (t1 - t0);
    }
  }
  return 0;
}

/** One step of dt seconds at level r. */
export function stepSignature(state: SignatureState, style: SignatureStyle, level: number, dt: number, settings: SignatureSettings) {
  const r = Number.isFinite(level) ? Math.min(1, Math.max(0, level)) : 0;
  const rise = settings.rise / 1000;
  const fall = settings.fall / 1000;
  const F = (x: number, target: number) => follow(x, target, dt, rise, fall);
  state.stepped = true;
  state.time += dt;
  state.phase += 2.3 * r * dt;
  state.history = state.history.filter(([t]) => t >= state.time - 0.7);
  state.history.push([state.time, r]);
  const { height } = settings;
  if (style === "afterglow") {
    const holdTime = settings.peakHold / 1000;
    const fallRate = 6000 / settings.peakFall;
    for (let c = 0; c < 19; c++) {
      const weight = 0.34 + 0.66 * Math.exp(-(((c - 9 - 4 * Math.sin(0.55 * state.phase)) / 6.2) ** 2));
      state.afterglow[c] = F(state.afterglow[c], Math.min(6, delayed(state, 0.009 * c) * weight * 6 * height));
      [state.afterglowPeak[c], state.afterglowHold[c]] = peakStep(state.afterglow[c], state.afterglowPeak[c], state.afterglowHold[c], dt, holdTime, fallRate);
    }
  } else if (style === "pebble") {
    for (let c = 0; c < 7; c++) {
      const weight = 0.45 + 0.55 * Math.exp(-(((c - 3) / 2.4) ** 2));
      state.pebble[c] = F(state.pebble[c], Math.min(1, delayed(state, 0.04 * c) * weight * height));
    }
  } else if (style === "mini") {
    const holdTime = settings.peakHold / 1000;
    const fallRate = 3000 / settings.peakFall;
    for (let c = 0; c < 7; c++) {
      const weight = 0.6 + 0.4 * Math.exp(-0.3 * (c - 3 - 1.4 * Math.sin(0.55 * state.phase)) ** 2);
      state.mini[c] = F(state.mini[c], Math.min(3.7, delayed(state, 0.025 * c) * weight * 3.7 * height));
      [state.miniPeak[c], state.miniHold[c]] = peakStep(Math.min(3, state.mini[c]), state.miniPeak[c], state.miniHold[c], dt, holdTime, fallRate);
    }
  } else if (style === "ion") {
    for (let c = 0; c < 7; c++) {
      const s = Math.sin(1.7 * c + 0.3 * state.phase);
      state.ion[c] = F(state.ion[c], Math.min(1, delayed(state, 0.085 * c) * (0.72 + 0.28 * s * s) * height));
    }
  } else {
    state.calmInput = F(state.calmInput, Math.min(1, r * height));
    const C = Math.min(1, 2.6 * dt * settings.driftSpeed);
    const j = Math.exp(-0.16 * dt);
    for (let c = 0; c < 7; c++) state.calm[c] = ((1 - C) * state.calm[c] + C * state.calm[c + 1]) * j;
    state.calm[7] = state.calmInput;
  }
}

/**
 * Adds a display frame's elapsed time and steps when at least 1/30 s has gathered (dt capped at
 * 0.06 s; 1/30 for the first step). Returns whether it stepped.
 */
export function advanceSignature(state: SignatureState, style: SignatureStyle, level: number, elapsed: number, settings: SignatureSettings): boolean {
  if (!state.stepped) {
    stepSignature(state, style, level, 1 / 30, settings);
    return true;
  }
  state.sinceStep += elapsed;
  if (state.sinceStep < 1 / 30 - 1e-6) return false;
  const dt = Math.min(0.06, state.sinceStep);
  state.sinceStep = 0;
  stepSignature(state, style, level, dt, settings);
  return true;
}

/** The gallery's still state: 90 steps of 1/60 s with a gently varying level. */
export function stillSignatureState(style: SignatureStyle, settings: SignatureSettings): SignatureState {
  const state = newSignatureState();
  for (let i = 0; i < 90; i++) stepSignature(state, style, 0.25 + 0.15 * Math.sin(0.17 * i), 1 / 60, settings);
  return state;
}

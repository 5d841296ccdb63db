// The typing cat's engine: a rhythm estimate of the voice's syllables becomes a typing pace, and
// the pace picks one of five expressions with some hysteresis so the face does not flicker.

export type CatExpression = "relaxed" | "alert" | "focused" | "excited" | "wild";

export interface RhythmState {
  time: number;
  envelope: number;
  peak: number;
  trough: number;
  crest: number;
  rising: boolean;
  pulses: number[];
  lastVoiced: number;
  speed: number;
}

export function newRhythmState(): RhythmState {
  return { time: 0, envelope: 0, peak: 0, trough: 0, crest: 0, rising: true, pulses: [], lastVoiced: -Infinity, speed: 0 };
}

/** Feeds one frame's loudness (0..1) after dt seconds; returns the pace in taps per second. */
export function stepRhythm(state: RhythmState, loudness: number, dtIn: number): number {
  if (!(dtIn > 0)) return pace(state);
  const dt = Math.min(0.1, dtIn);
  const i = Number.isFinite(loudness) ? Math.min(1, Math.max(0, loudness)) : 0;
  state.time += dt;
  state.envelope += (i - state.envelope) * (1 - Math.exp(-dt / 0.025));
  state.peak = Math.max(state.envelope, state.peak * Math.exp(-dt / 1.5));
  const voiced = i > Math.max(0.0002, 0.12 * state.peak);
  if (voiced) state.lastVoiced = state.time;
  const threshold = Math.max(0.00015, 0.18 * state.peak);
  if (state.rising) {
    state.trough = Math.min(state.trough, state.envelope);
    const lastPulse = state.pulses.length ? state.pulses[state.pulses.length - 1] : -Infinity;
    if (voiced && state.envelope - state.trough > threshold && state.time - lastPulse >= 0.11) {
      state.pulses.push(state.time);
      state.crest = state.envelope;
      state.rising = false;
    }
  } else {
    state.crest = Math.max(state.crest, state.envelope);
    if (state.crest - state.envelope > threshold) {
      state.rising = true;
      state.trough = state.envelope;
    }
  }
  state.pulses = state.pulses.filter((t) => state.time - t <= 1.6);
  const silent = state.time - state.lastVoiced > 0.22;
  if (silent) {
    state.pulses = [];
    state.rising = true;
    state.trough = state.envelope;
  }
  let target = 0;
  const last = state.pulses[state.pulses.length - 1];
  if (!silent && last !== undefined && state.time - last < 0.8) {
    if (state.pulses.length < 2) target = 1.5;
    else {
      const gaps = state.pulses.slice(1).map((t, k) => t - state.pulses[k]).sort((a, b) => a - b);
      const gap = gaps[Math.floor(gaps.length / 2)];
      target = Math.min(8, 1.35 / gap);
    }
  }
  state.speed += (target - state.speed) * (1 - Math.exp(-dt / (silent ? 0.12 : 0.22)));
  return pace(state);
}

const pace = (state: RhythmState) => (state.speed < 0.03 ? 0 : state.speed);

/** The expression for a pace, given the one shown now. */
export function catExpression(pace: number, current: CatExpression): CatExpression {
  if (pace >= 7 || (current === "wild" && pace > 6.6)) return "wild";
  if (pace >= 5.2 || (current === "excited" && pace > 4.8)) return "excited";
  if (pace >= 3.5 || (current === "focused" && pace > 3.1)) return "focused";
  if (pace >= 1.8 || (current === "alert" && pace > 1.4)) return "alert";
  return "relaxed";
}

export interface CatState {
  rhythm: RhythmState;
  pace: number;
  angle: number;
  expression: CatExpression;
}

export const newCatState = (): CatState => ({ rhythm: newRhythmState(), pace: 0, angle: 0, expression: "relaxed" });

/**
 * One display frame: `rms` is the newest loudness (ignored when older than 250 ms), `demoPace`
 * the demo's slider when its typing is on.
 */
export function stepCat(state: CatState, rms: number, rmsAgeMs: number, dtIn: number, demoPace: number | null) {
  const dt = Math.min(0.05, Math.max(0, dtIn));
  const loudness = rmsAgeMs < 250 ? rms : 0;
  if (demoPace !== null) state.pace += (demoPace - state.pace) * (1 - Math.exp(-dt / 0.15));
  else state.pace = stepRhythm(state.rhythm, loudness, dt);
  state.expression = catExpression(state.pace, state.expression);
  state.angle += state.pace * dt * Math.PI;
}

/** Paw lifts and head bob for the current angle, at rest below a pace of 0.08. */
export function catPose(state: Pick<CatState, "pace" | "angle">) {
  if (state.pace <= 0.08) return { leftPaw: 0, rightPaw: 0, head: 0 };
  return {
    leftPaw: 13 * Math.max(0, Math.sin(state.angle)),
    rightPaw: 13 * Math.max(0, -Math.sin(state.angle)),
    head: 1.5 * Math.sin(2 * state.angle),
  };
}

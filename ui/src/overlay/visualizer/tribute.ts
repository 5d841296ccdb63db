// The two retro tribute renderers' engine: 16 spectrum bars or a 64-column histogram, each
// column with a falling peak.

export interface TributeColumn {
  height: number;
  peak: number;
  hold: number;
}

export interface TributeState {
  columns: TributeColumn[];
  time: number;
}

export const tributeColumns = (histogram: boolean) => (histogram ? 64 : 16);

export function newTributeState(histogram: boolean): TributeState {
  return { columns: Array.from({ length: tributeColumns(histogram) }, () => ({ height: 0, peak: 0, hold: 0 })), time: 0 };
}

/** One step of dt seconds (capped at 0.06 s) at a level, for the column drawing at time s. */
export function stepTribute(state: TributeState, level: number, dt: number, histogram: boolean) {
  const step = Math.min(0.06, Math.max(0, dt));
  state.time += step;
  const s = state.time;
  const l = Number.isFinite(level) ? Math.min(1, Math.max(0, level)) : 0;
  state.columns.forEach((col, o) => {
    let target: number;
    let constant: number;
    if (histogram) {
      const u = Math.sin(s * (3.7 + 0.47 * ((7 * o) % 11)) + 1.73 * o * o) ** 2;
      target = l * 9 * (0.12 + 0.88 * u ** 4);
      constant = target > col.height ? 0.015 : 0.065;
    } else {
      const u = Math.sin(s * (5 + 0.6 * (o % 3)) + 2.4 * o) ** 2;
      target = l * 9 * (0.3 + 0.7 * u);
      constant = target > col.height ? 0.025 : 0.12;
    }
    col.height += (target - col.height) * (1 - Math.exp(-step / constant));
    if (col.height >= col.peak) {
      col.peak = col.height;
      col.hold = histogram ? 0.35 : 0.18;
    } else {
      col.peak = Math.max(col.height, col.peak - Math.max(0, step - col.hold) * (histogram ? 3 : 7));
      col.hold = Math.max(0, col.hold - step);
    }
  });
}

const STILL_BARS = [5, 6, 3, 5, 8, 3, 2, 3, 2, 6, 1, 3, 4, 5, 4, 6];
const STILL_HISTOGRAM = [
  1, 0.4, 8.5, 1.8, 3.6, 7.4, 2.2, 4.3, 3.4, 2.4, 1, 7.8, 1.5, 6.8, 2.6, 3.8, 2.1, 7.9, 1.8, 5.8, 2.3, 3.4, 1, 1.9, 0.6, 3.5, 1.3, 4.7, 0.8,
  2.8, 1.1, 0.3,
];

/** The gallery's (and the paused) picture. */
export function stillTributeState(histogram: boolean): TributeState {
  if (!histogram) {
    return { time: 0, columns: STILL_BARS.map((h) => ({ height: h, peak: Math.min(9, h + 1.5), hold: 0 })) };
  }
  const heights = STILL_HISTOGRAM.flatMap((v) => [v, 0.45 * v]);
  return {
    time: 0,
    columns: heights.map((h, i) => ({ height: h, peak: Math.max(h + 0.5, 8 - 0.06 * i + 0.25 * Math.sin(1.7 * i)), hold: 0 })),
  };
}

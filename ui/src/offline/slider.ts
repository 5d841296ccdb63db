// The quality slider's arithmetic: four stops at the centres of four equal columns, so the knob's
// travel runs from 12.5 % to 87.5 % of the track's width.

export const STOPS = 4;
/** A press moves the knob only once the pointer went this far from where it was pressed. */
export const DRAG_THRESHOLD_PX = 4;
/** The knob relaxes to no stretch this long after the pointer's last move. */
export const STRETCH_RELAX_MS = 70;

/** Where along the knob's travel (0..1) a pointer at `x` is, on a track at `left` and `width` wide. */
export function sliderPosition(x: number, left: number, width: number): number {
  if (width <= 0) return 0;
  return Math.min(1, Math.max(0, (x - left - 0.125 * width) / (0.75 * width)));
}

/** The stop nearest a travel position. */
export function nearestStop(position: number): number {
  return Math.min(STOPS - 1, Math.max(0, Math.round(position * (STOPS - 1))));
}

/** How much the knob stretches at a horizontal speed (px/ms), either way. */
export function knobStretch(pxPerMs: number): number {
  return Math.min(Math.abs(pxPerMs) * 0.18, 0.35);
}

/** The stop a key moves to, or null for a key the slider ignores. Ends do not wrap. */
export function stopAfterKey(key: string, index: number): number | null {
  if (key === "ArrowRight" || key === "ArrowUp") return Math.min(STOPS - 1, index + 1);
  if (key === "ArrowLeft" || key === "ArrowDown") return Math.max(0, index - 1);
  return null;
}

// What the drawn visualizers share: an SVG that fills its box, and a stepper run 30 times a second
// off display frames.
import { type CSSProperties, useReducer, useRef } from "react";
import { useFrameLoop } from "./frameLoop";

export const fill: CSSProperties = { display: "block", width: "100%", height: "100%" };

/** Runs a 30-per-second stepper off display frames and re-renders after each step. */
export function useThirtyHz(running: boolean, step: (dt: number) => void) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const since = useRef<number | null>(null);
  useFrameLoop(
    running,
    (dt) => {
      if (since.current === null) {
        since.current = 0;
        step(1 / 30);
        redraw();
        return;
      }
      since.current += dt;
      if (since.current < 1 / 30 - 1e-6) return;
      const elapsed = Math.min(0.06, since.current);
      since.current = 0;
      step(elapsed);
      redraw();
    },
    0.06,
    1 / 30,
  );
}

// Display-frame loops for the renderers. Every renderer advances from the time between display
// frames, never from timers, and stops while the document is hidden or the drawing is paused.
// Tests hand in their own clock (a `FrameClock`) and call its frames by hand.
import { createContext, useContext, useEffect, useRef } from "react";

export interface FrameClock {
  request(callback: (nowMs: number) => void): number;
  cancel(id: number): void;
  hidden(): boolean;
}

export const browserFrameClock: FrameClock = {
  request: (cb) => requestAnimationFrame(cb),
  cancel: (id) => cancelAnimationFrame(id),
  hidden: () => typeof document !== "undefined" && document.visibilityState === "hidden",
};

export const FrameClockContext = createContext<FrameClock>(browserFrameClock);

/**
 * Calls `onFrame(dtSeconds, nowMs)` on each display frame while `running`, with dt capped at
 * `maxDt` and `firstDt` for the first frame after a (re)start. Hidden documents get no calls.
 */
export function useFrameLoop(running: boolean, onFrame: (dt: number, nowMs: number) => void, maxDt: number, firstDt: number) {
  const clock = useContext(FrameClockContext);
  const latest = useRef(onFrame);
  latest.current = onFrame;
  useEffect(() => {
    if (!running) return;
    let last: number | null = null;
    let id = 0;
    const tick = (now: number) => {
      id = clock.request(tick);
      if (clock.hidden()) {
        last = null;
        return;
      }
      const dt = last === null ? firstDt : Math.min(maxDt, Math.max(0, (now - last) / 1000));
      last = now;
      latest.current(dt, now);
    };
    id = clock.request(tick);
    return () => clock.cancel(id);
  }, [running, clock, maxDt, firstDt]);
}

/** True when the user asked the system for less motion. */
export function prefersReducedMotion(): boolean {
  return typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

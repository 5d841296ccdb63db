import { useEffect, useRef, useState, type CSSProperties, type KeyboardEvent } from "react";

/** The value at a pointer position: its share of the track, clamped to 0..1, times max. */
export function sliderValueAt(pointerX: number, trackLeft: number, trackWidth: number, max: number): number {
  if (trackWidth <= 0) return 0;
  const share = Math.min(1, Math.max(0, (pointerX - trackLeft) / trackWidth));
  return share * max;
}

/** The value after a key, clamped to 0..max; null for keys the slider does not handle. */
export function sliderValueAfterKey(key: string, value: number, max: number, step: number): number | null {
  let next: number;
  switch (key) {
    case "ArrowRight":
    case "ArrowUp":
      next = value + step;
      break;
    case "ArrowLeft":
    case "ArrowDown":
      next = value - step;
      break;
    case "PageUp":
      next = value + 6 * step;
      break;
    case "PageDown":
      next = value - 6 * step;
      break;
    case "Home":
      next = 0;
      break;
    case "End":
      next = max;
      break;
    default:
      return null;
  }
  return Math.min(Math.max(next, 0), Math.max(max, 0));
}

/** How far a fast drag stretches the knob: speed in px per ms. */
export const knobStretch = (speedPxPerMs: number) => Math.min(Math.abs(speedPxPerMs) * 0.18, 0.35);

const STRETCH_SETTLE_MS = 70;

export interface GlassSliderProps {
  value: number;
  max: number;
  onChange: (value: number) => void;
  label: string;
  valueText: string;
  step?: number;
}

export function GlassSlider({ value, max, onChange, label, valueText, step = 5 }: GlassSliderProps) {
  const track = useRef<HTMLDivElement>(null);
  const lastMove = useRef<{ x: number; t: number } | null>(null);
  const settle = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const [stretch, setStretch] = useState(0);
  useEffect(() => () => clearTimeout(settle.current), []);

  const share = max > 0 ? Math.min(1, Math.max(0, value / max)) : 0;
  const report = (clientX: number) => {
    const rect = track.current?.getBoundingClientRect();
    if (rect) onChange(sliderValueAt(clientX, rect.left, rect.width, max));
  };
  const endDrag = () => {
    lastMove.current = null;
    setStretch(0);
  };

  return (
    <div
      ref={track}
      className="kit-glass-slider"
      role="slider"
      tabIndex={0}
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={max}
      aria-valuenow={Math.round(value)}
      aria-valuetext={valueText}
      style={{ "--slider-share": share, "--slider-stretch": stretch } as CSSProperties}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        lastMove.current = { x: e.clientX, t: e.timeStamp };
        report(e.clientX);
      }}
      onPointerMove={(e) => {
        if (!e.currentTarget.hasPointerCapture?.(e.pointerId)) return;
        const previous = lastMove.current;
        if (previous && e.timeStamp > previous.t) setStretch(knobStretch((e.clientX - previous.x) / (e.timeStamp - previous.t)));
        lastMove.current = { x: e.clientX, t: e.timeStamp };
        clearTimeout(settle.current);
        settle.current = setTimeout(() => setStretch(0), STRETCH_SETTLE_MS);
        report(e.clientX);
      }}
      onPointerUp={endDrag}
      onPointerCancel={endDrag}
      onKeyDown={(e: KeyboardEvent) => {
        const next = sliderValueAfterKey(e.key, value, max, step);
        if (next === null) return;
        e.preventDefault();
        onChange(next);
      }}
    >
      <div className="kit-glass-slider__fill" />
      <div className="kit-glass-slider__thumb" />
    </div>
  );
}

import type { CSSProperties } from "react";
import { hexToRgb } from "./appearance";

export interface GradientSliderProps {
  value: number;
  label: string;
  /** What the slider shows for a rounded value ("38%" for the opacity). */
  format?: (rounded: number) => string;
  /** Called on every input event, continuously while dragging. */
  onChange: (value: number) => void;
  trackBackground?: string;
}

/** A 0..100 range input in steps of 1 on a caller-drawn track. */
export function GradientSlider({ value, label, format = String, onChange, trackBackground }: GradientSliderProps) {
  const rounded = Math.round(Number.isFinite(value) ? value : 0);
  return (
    <label className="gradient-slider">
      <span className="gradient-slider__label">{label}</span>
      <input
        type="range"
        min={0}
        max={100}
        step={1}
        value={rounded}
        style={trackBackground ? ({ "--gradient-slider-track": trackBackground } as CSSProperties) : undefined}
        // React's change event on a range input fires on every input event, so this reports
        // continuously while dragging.
        onChange={(e) => onChange(Number(e.currentTarget.value))}
      />
      <output className="gradient-slider__value">{format(rounded)}</output>
    </label>
  );
}

/** The opacity slider's track: the tint colour from transparent to opaque, left to right. */
export function tintOpacityTrack(tintColor: string): string {
  const { r, g, b } = hexToRgb(tintColor);
  return `linear-gradient(to right, rgba(${r}, ${g}, ${b}, 0), rgba(${r}, ${g}, ${b}, 1))`;
}

export function TintOpacitySlider({ value, tintColor, onChange }: { value: number; tintColor: string; onChange: (v: number) => void }) {
  return (
    <GradientSlider
      value={value}
      label="Opacity"
      format={(n) => `${n}%`}
      onChange={onChange}
      trackBackground={tintOpacityTrack(tintColor)}
    />
  );
}

// The small controls of the pill's theme editors: segmented choices, titled groups and sliders.
import type { ReactNode } from "react";

export function Segments({ label, options, value, onChange }: { label: string; options: Array<[string, string]>; value: string; onChange: (v: string) => void }) {
  return (
    <div className="viz-segments" role="radiogroup" aria-label={label}>
      {options.map(([id, text]) => (
        <button key={id} type="button" role="radio" aria-checked={value === id} className={value === id ? "is-on" : ""} onClick={() => onChange(id)}>
          {text}
        </button>
      ))}
    </div>
  );
}

export function Group({ title, wide = false, children }: { title: string; wide?: boolean; children: ReactNode }) {
  return (
    <fieldset className={["viz-group", wide ? "is-wide" : ""].join(" ")}>
      <legend>{title}</legend>
      {children}
    </fieldset>
  );
}

export function Slider({
  label,
  min,
  max,
  step,
  value,
  unit,
  hint,
  format,
  onChange,
}: {
  label: string;
  min: number;
  max: number;
  step: number;
  value: number;
  unit?: string;
  hint?: string;
  format?: (n: number) => string;
  onChange: (n: number) => void;
}) {
  return (
    <label className="viz-slider">
      <span className="viz-slider__top">
        <span>{label}</span>
        <span className="viz-slider__value">{format ? format(value) : `${value}${unit ? (unit === "%" || unit === "×" ? unit : ` ${unit}`) : ""}`}</span>
      </span>
      <input type="range" aria-label={label} min={min} max={max} step={step} value={value} onChange={(e) => onChange(Number(e.currentTarget.value))} />
      {hint && <span className="viz-slider__hint">{hint}</span>}
    </label>
  );
}

import { useEffect, useState, type CSSProperties } from "react";
import { colorOrDefault, hexToRgb, isValidColor } from "./appearance";

export interface ColorPickerFieldProps {
  /** Accessible name of the picker; the hex field is named after it. */
  name: string;
  value: string;
  /** Always receives "#" and six lower-case hex digits. */
  onChange: (color: string) => void;
}

/**
 * A colour picker, a preview swatch and a hex field. The field follows the value; text typed
 * there is passed on as soon as it is a valid colour, and invalid text is undone on leaving.
 */
export function ColorPickerField({ name, value, onChange }: ColorPickerFieldProps) {
  const shown = colorOrDefault(value);
  const [text, setText] = useState(shown);
  useEffect(() => setText(shown), [shown]);

  return (
    <div className="color-picker-field">
      <input
        type="color"
        className="color-picker-field__picker"
        aria-label={name}
        value={shown}
        onChange={(e) => onChange(e.currentTarget.value.toLowerCase())}
      />
      <span
        className="color-picker-field__swatch"
        aria-hidden="true"
        style={{ background: shown } as CSSProperties}
        data-rgb={Object.values(hexToRgb(shown)).join(",")}
      />
      <input
        type="text"
        className="color-picker-field__hex"
        aria-label={`${name} hex value`}
        spellCheck={false}
        maxLength={16}
        value={text}
        onChange={(e) => {
          const typed = e.currentTarget.value.trim();
          setText(typed);
          if (isValidColor(typed)) onChange(typed.toLowerCase());
        }}
        onBlur={() => {
          if (!isValidColor(text)) setText(shown);
        }}
      />
    </div>
  );
}

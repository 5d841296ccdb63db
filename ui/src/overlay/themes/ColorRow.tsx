// Colour controls of the theme editor: a chip that opens the "Choose color" panel, a hex field and
// an opacity slider; and the three-stop gradient row of the audio bars.
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { createPortal } from "react-dom";
import { formatThemeColor, parseThemeColor } from "./theme";

const PANEL_W = 244;
const PANEL_H = 188;
const MARGIN = 10;
const GAP = 10;

/** Where the picker panel opens for a chip rectangle in a window of the given size. */
export function placePicker(chip: { left: number; right: number; top: number; bottom: number }, win: { width: number; height: number }) {
  const centre = (chip.left + chip.right) / 2;
  const left = Math.min(Math.max(centre - PANEL_W / 2, MARGIN), win.width - PANEL_W - MARGIN);
  const below = win.height - chip.bottom - MARGIN;
  const above = chip.top - MARGIN;
  let top: number;
  if (below >= PANEL_H) top = chip.bottom + GAP;
  else if (above >= PANEL_H) top = chip.top - GAP - PANEL_H;
  else top = below >= above ? chip.bottom + GAP : chip.top - GAP - PANEL_H;
  top = Math.min(Math.max(top, MARGIN), win.height - PANEL_H - MARGIN);
  return { left, top };
}

function hexToHsv(hex: string): [number, number, number] {
  const n = parseInt(hex.slice(1), 16) || 0;
  const r = ((n >> 16) & 255) / 255;
  const g = ((n >> 8) & 255) / 255;
  const b = (n & 255) / 255;
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  let h = 0;
  if (d) h = max === r ? ((g - b) / d) % 6 : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  return [((h * 60) + 360) % 360, max ? d / max : 0, max];
}

function hsvToHex(h: number, s: number, v: number): string {
  const f = (n: number) => {
    const k = (n + h / 60) % 6;
    return Math.round(255 * (v - v * s * Math.max(0, Math.min(k, 4 - k, 1))));
  };
  return `#${[f(5), f(3), f(1)].map((c) => c.toString(16).padStart(2, "0")).join("")}`;
}

function ColorPanel({ chip, color, onPick, onClose }: { chip: HTMLElement; color: string; onPick: (hex: string) => void; onClose: () => void }) {
  const panel = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: 0, top: 0 });
  const [hsv, setHsv] = useState(() => hexToHsv(color));
  useLayoutEffect(() => {
    const place = () => setPos(placePicker(chip.getBoundingClientRect(), { width: window.innerWidth, height: window.innerHeight }));
    place();
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [chip]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && (e.stopPropagation(), onClose());
    const onDown = (e: PointerEvent) => {
      const t = e.target as Node;
      if (!panel.current?.contains(t) && !chip.contains(t)) onClose();
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("pointerdown", onDown, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("pointerdown", onDown, true);
    };
  }, [chip, onClose]);
  const pickArea = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.buttons !== 1 && e.type !== "pointerdown") return;
    const r = e.currentTarget.getBoundingClientRect();
    const s = Math.min(1, Math.max(0, (e.clientX - r.left) / r.width));
    const v = 1 - Math.min(1, Math.max(0, (e.clientY - r.top) / r.height));
    setHsv([hsv[0], s, v]);
    onPick(hsvToHex(hsv[0], s, v));
  };
  return createPortal(
    <div ref={panel} className="viz-picker" role="dialog" aria-label="Choose color" style={{ left: pos.left, top: pos.top, width: PANEL_W, height: PANEL_H }}>
      <div
        className="viz-picker__area"
        style={{ background: `linear-gradient(to top, #000, transparent), linear-gradient(to right, #fff, hsl(${hsv[0]} 100% 50%))` }}
        onPointerDown={pickArea}
        onPointerMove={pickArea}
      >
        <span className="viz-picker__thumb" style={{ left: `${hsv[1] * 100}%`, top: `${(1 - hsv[2]) * 100}%` }} />
      </div>
      <input
        type="range"
        className="viz-picker__hue"
        aria-label="Hue"
        min={0}
        max={359}
        value={Math.round(hsv[0])}
        onChange={(e) => {
          const h = Number(e.currentTarget.value);
          setHsv([h, hsv[1], hsv[2]]);
          onPick(hsvToHex(h, hsv[1], hsv[2]));
        }}
      />
    </div>,
    document.body,
  );
}

function Chip({ color, alpha, onPick, label }: { color: string; alpha: number; onPick: (hex: string) => void; label: string }) {
  const chip = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  return (
    <>
      <button
        ref={chip}
        type="button"
        className="viz-chip"
        aria-label={`Choose color, currently ${color}`}
        title={label}
        style={{ background: formatThemeColor(color, alpha) }}
        onClick={() => setOpen((o) => !o)}
      />
      {open && chip.current && <ColorPanel chip={chip.current} color={color} onPick={onPick} onClose={() => setOpen(false)} />}
    </>
  );
}

export interface ColorRowProps {
  label: string;
  value: string;
  fallback: string;
  withOpacity?: boolean;
  onChange: (text: string) => void;
}

export function ColorRow({ label, value, fallback, withOpacity = true, onChange }: ColorRowProps) {
  const { color, alpha } = parseThemeColor(value, fallback);
  const shown = color.replace(/^#/, "").toUpperCase();
  const [text, setText] = useState(shown);
  const [editing, setEditing] = useState(false);
  useEffect(() => {
    if (!editing) setText(shown);
  }, [shown, editing]);
  const commitColor = (hex: string) => onChange(formatThemeColor(hex, withOpacity ? alpha : 1));
  const percent = Math.round(alpha * 100);
  return (
    <div className="viz-color-row" data-color-row={label}>
      <span className="viz-color-row__label">{label}</span>
      <Chip color={color} alpha={alpha} label={label} onPick={commitColor} />
      <input
        className="viz-color-row__hex"
        aria-label={`${label} hex`}
        spellCheck={false}
        value={text}
        onFocus={() => setEditing(true)}
        onBlur={() => {
          setEditing(false);
          setText(shown);
        }}
        onKeyDown={(e) => e.key === "Enter" && e.currentTarget.blur()}
        onChange={(e) => {
          const typed = e.currentTarget.value.replace(/[#\s]/g, "");
          setText(typed.toUpperCase());
          if (/^[0-9a-f]{6}$/i.test(typed)) commitColor(`#${typed.toLowerCase()}`);
        }}
      />
      {withOpacity && (
        <span className="viz-color-row__opacity">
          <input
            type="range"
            aria-label={`${label} opacity`}
            min={0}
            max={100}
            value={percent}
            style={{ background: `linear-gradient(to right, transparent, ${color})` }}
            onChange={(e) => onChange(formatThemeColor(color, Number(e.currentTarget.value) / 100))}
          />
          <span className="viz-color-row__value">{percent}%</span>
        </span>
      )}
    </div>
  );
}

export function GradientRow({ stops, onChange }: { stops: Array<{ label: string; value: string }>; onChange: (index: number, hex: string) => void }) {
  const colors = stops.map((s) => parseThemeColor(s.value, "#000000").color);
  return (
    <div className="viz-gradient-row">
      <span className="viz-color-row__label">Gradient</span>
      <div className="viz-gradient-row__track" style={{ background: `linear-gradient(to right, ${colors.join(", ")})` }} />
      <div className="viz-gradient-row__stops">
        {stops.map((s, i) => (
          <span key={s.label} className="viz-gradient-row__stop">
            <Chip color={colors[i]} alpha={1} label={s.label} onPick={(hex) => onChange(i, hex)} />
            <span>{s.label}</span>
          </span>
        ))}
      </div>
    </div>
  );
}

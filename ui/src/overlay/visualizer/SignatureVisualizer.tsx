// The signature visualizers drawn as SVG.
import { useRef } from "react";
import { fill, useThirtyHz } from "./drawingLoop";
import { newSignatureState, type SignatureSettings, type SignatureState, type SignatureStyle, stepSignature, stillSignatureState } from "./signature";

const SIGNATURE_LABELS: Record<SignatureStyle, string> = {
  afterglow: "Afterglow: Light that lingers",
  pebble: "Pebble: Soft, expressive shapes",
  mini: "Afterglow Mini: Floating points of light",
  calm: "Sorvane Calm: A measured rhythm",
  ion: "Ion: Suspended lights · soft motion trails · gentle descent",
};

export interface SignatureVisualizerProps {
  style: SignatureStyle;
  level: number;
  paused: boolean;
  settings: SignatureSettings;
  still?: boolean;
}

export function SignatureVisualizer({ style, level, paused, settings, still = false }: SignatureVisualizerProps) {
  const state = useRef<SignatureState>(still ? stillSignatureState(style, settings) : newSignatureState());
  const levelRef = useRef(level);
  levelRef.current = level;
  useThirtyHz(!paused && !still, (dt) => stepSignature(state.current, style, levelRef.current, dt, settings));
  return (
    <svg viewBox="0 0 144 36" style={fill} role="img" aria-label={SIGNATURE_LABELS[style]} data-renderer={style}>
      <g fill="#f5f5f5">{drawSignature(style, state.current, settings)}</g>
    </svg>
  );
}

function drawSignature(style: SignatureStyle, s: SignatureState, settings: SignatureSettings) {
  const out: React.ReactNode[] = [];
  if (style === "afterglow") {
    for (let c = 0; c < 19; c++) {
      const v = s.afterglow[c];
      const peak = Math.round(s.afterglowPeak[c]);
      for (let f = 0; f < 7; f++) {
        const opacity = f === 0 ? 0.35 : peak > 0 && f === peak ? 0.94 : f <= Math.floor(v) ? 0.72 : 0.055;
        out.push(<rect key={`${c}-${f}`} x={17.5 + 5.9 * c - 1.4} y={29.5 - 4.3 * f - 1.4} width={2.8} height={2.8} rx={0.8} opacity={opacity} />);
      }
    }
  } else if (style === "pebble") {
    for (let c = 0; c < 7; c++) {
      const v = s.pebble[c];
      const h = 6 + 22 * v;
      const w = (7 + 5 * v) * settings.width;
      const cy = 18 - Math.sin(s.phase + 0.65 * c) * 2 * v;
      out.push(<rect key={c} x={27 + 15 * c - w / 2} y={cy - h / 2} width={w} height={h} rx={Math.min(w, h) / 2} opacity={0.65 + 0.35 * v} />);
    }
  } else if (style === "mini") {
    for (let c = 0; c < 7; c++) {
      const v = s.mini[c];
      const peak = s.miniPeak[c];
      const x = 30 + 14 * c;
      for (let f = 0; f < 3; f++) {
        const base = f === 0 ? 0.4 : Math.min(1, Math.max(0, 3 * (v - f))) * 0.65;
        const opacity = base * Math.min(1, Math.max(0, (peak - f - 0.8) / 0.2));
        out.push(<circle key={`${c}-${f}`} cx={x} cy={29 - 7.5 * f} r={3.05} opacity={f === 0 ? base : opacity} />);
      }
      out.push(<circle key={`${c}-p`} cx={x} cy={29 - 7.5 * peak} r={3.05} opacity={0.5 + 0.5 * Math.min(1, 2 * peak)} />);
    }
  } else if (style === "ion") {
    for (let c = 0; c < 7; c++) {
      const v = s.ion[c];
      const x = 27 + 15 * c;
      const y = 25 - 18 * v;
      const t = Math.min(1, settings.trail);
      out.push(<circle key={`${c}h`} cx={x} cy={y} r={2.7} opacity={0.7 + 0.3 * v} />);
      out.push(<circle key={`${c}a`} cx={x} cy={y + 4.2 * v * settings.trail} r={1.7} opacity={t * v * 0.25} />);
      out.push(<circle key={`${c}b`} cx={x} cy={y + 8.4 * v * settings.trail} r={1.7} opacity={t * v * 0.09} />);
    }
  } else {
    for (let c = 0; c < 8; c++) {
      const v = s.calm[c];
      const w = 7 * settings.width;
      const h = 4 + 24 * Math.max(0, v) ** 0.85;
      out.push(<rect key={c} x={27 + 13 * c - w / 2} y={18 - h / 2} width={w} height={h} rx={w / 2} opacity={0.6 + 0.4 * v} />);
    }
  }
  return out;
}

// ---- tributes ----

// The renderers as drawings: each keeps its engine's state in a ref, advances it on display frames
// while visible and not paused, and redraws a small SVG.
import { useId, useMemo, useReducer, useRef, type CSSProperties } from "react";
import { catPose, newCatState, stepCat, type CatExpression } from "./cat";
import type { CatLoudness } from "./catalogue";
import { useFrameLoop } from "./frameLoop";
import {
  newSignatureState,
  stepSignature,
  stillSignatureState,
  type SignatureSettings,
  type SignatureState,
  type SignatureStyle,
} from "./signature";
import {
  advanceStrands,
  DODO_SETTINGS,
  newStrandsState,
  stillStrandsState,
  STRAND_COUNT,
  strandPaths,
  type StrandsSettings,
} from "./strands";
import { newTributeState, stepTribute, stillTributeState, type TributeState } from "./tribute";

const fill: CSSProperties = { display: "block", width: "100%", height: "100%" };

/** Runs a 30-per-second stepper off display frames and re-renders after each step. */
function useThirtyHz(running: boolean, step: (dt: number) => void) {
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

// ---- strands ("dodo") ----

const STRAND_GRADIENT_A: Array<[number, string]> = [
  [0, "#51e4c4"],
  [0.23, "#4edfff"],
  [0.48, "#8981ff"],
  [0.74, "#f485d2"],
  [1, "#ffd19b"],
];
const STRAND_GRADIENT_B: Array<[number, string]> = [
  [0, "#7b8dff"],
  [0.27, "#bc8fff"],
  [0.51, "#fb8edb"],
  [0.76, "#ffb8a0"],
  [1, "#ffe8b2"],
];

export interface StrandsViewProps {
  level: number;
  paused: boolean;
  settings?: StrandsSettings;
  still?: boolean;
}

export function StrandsView({ level, paused, settings = DODO_SETTINGS, still = false }: StrandsViewProps) {
  const id = useId().replace(/:/g, "");
  const state = useRef(still ? stillStrandsState(settings) : newStrandsState());
  const paths = useRef<Array<SVGPathElement | null>>([]);
  const levelRef = useRef(level);
  levelRef.current = level;
  const settingsRef = useRef(settings);
  settingsRef.current = settings;
  const initial = useMemo(() => strandPaths(state.current, settings), []); // eslint-disable-line react-hooks/exhaustive-deps
  useFrameLoop(
    !paused && !still,
    (dt) => {
      advanceStrands(state.current, dt, levelRef.current, settingsRef.current);
      const ds = strandPaths(state.current, settingsRef.current);
      for (let k = 0; k < STRAND_COUNT; k++) {
        paths.current[k]?.setAttribute("d", ds[k]);
      }
    },
    0.06,
    1 / 60,
  );
  const join = settings.sharpness > 0.5 ? "miter" : "round";
  const label = settings.inPlace
    ? "Six colored strands bounce vertically with your voice and return to a gently moving dormant shape."
    : "Six colored strands carry your voice right to left and return to a gently moving dormant shape.";
  const gradient = (name: string, stops: Array<[number, string]>) => (
    <linearGradient id={name} gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="360" y2="0">
      {stops.map(([o, c]) => (
        <stop key={o} offset={o} stopColor={c} />
      ))}
    </linearGradient>
  );
  // The drawing itself only changes with the look; frames rewrite the paths in place.
  const { thickness, actualSize, sharpness, inPlace } = settings;
  return useMemo(
    () => (
    <svg viewBox="0 0 360 72" preserveAspectRatio="none" style={fill} role="img" aria-label={label} data-renderer="strands">
      <defs>
        {gradient(`${id}a`, STRAND_GRADIENT_A)}
        {gradient(`${id}b`, STRAND_GRADIENT_B)}
        <linearGradient id={`${id}fade`} gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="360" y2="0">
          <stop offset={0} stopColor="#fff" stopOpacity={0} />
          <stop offset={0.1} stopColor="#fff" stopOpacity={1} />
          <stop offset={0.9} stopColor="#fff" stopOpacity={1} />
          <stop offset={1} stopColor="#fff" stopOpacity={0} />
        </linearGradient>
        <mask id={`${id}mask`} maskUnits="userSpaceOnUse" x="-10" y="-40" width="380" height="152">
          <rect x="-10" y="-40" width="380" height="152" fill={`url(#${id}fade)`} />
        </mask>
        <filter id={`${id}blur`} x="-10%" y="-50%" width="120%" height="200%">
          <feGaussianBlur stdDeviation="2" />
        </filter>
        {/* Each path is written once per frame and drawn twice: blurred, then sharp. */}
        {initial.map((d, k) => (
          <path key={k} id={`${id}p${k}`} ref={(el) => void (paths.current[k] = el)} d={d} />
        ))}
      </defs>
      <g mask={`url(#${id}mask)`} fill="none" strokeLinecap="round" strokeLinejoin={join} strokeMiterlimit={3}>
        <g filter={`url(#${id}blur)`} opacity={0.16}>
          {initial.map((_, k) => (
            <use key={k} href={`#${id}p${k}`} stroke={`url(#${id}${k % 2 === 1 ? "a" : "b"})`} strokeWidth={4 * thickness} />
          ))}
        </g>
        {initial.map((_, k) => (
          <use
            key={k}
            href={`#${id}p${k}`}
            stroke={`url(#${id}${k % 2 === 1 ? "a" : "b"})`}
            strokeWidth={thickness * (actualSize ? 1.8 : 1) * (1.65 - 0.2 * (k % 3))}
            opacity={0.88 - 0.1 * (k % 3)}
          />
        ))}
      </g>
    </svg>
    ),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [id, thickness, actualSize, sharpness, inPlace],
  );
}

// ---- signature family ----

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

export interface TributeVisualizerProps {
  level: number;
  paused: boolean;
  still: boolean;
  histogram: boolean;
}

export function TributeVisualizer({ level, paused, still, histogram }: TributeVisualizerProps) {
  const id = useId().replace(/:/g, "");
  const live = useRef<TributeState>(newTributeState(histogram));
  const stillState = useMemo(() => stillTributeState(histogram), [histogram]);
  const levelRef = useRef(level);
  levelRef.current = level;
  useThirtyHz(!paused && !still, (dt) => stepTribute(live.current, levelRef.current, dt, histogram));
  const s = still || paused ? stillState : live.current;
  const label = `Winamp Tribute ${histogram ? 2 : 1}: retro ${histogram ? "histogram" : "spectrum bars"} with falling peaks`;
  const dots = Array.from({ length: 32 }, (_, i) => (
    <circle key={`d${i}`} cx={5.75 + 2.5 * i} cy={23} r={0.6} fill={i % 2 === 0 ? "#176291" : "#65b9e8"} />
  ));
  if (!histogram) {
    return (
      <svg viewBox="0 0 90 24" style={fill} role="img" aria-label={label} data-renderer="tribute-bars">
        <defs>
          <linearGradient id={`${id}g`} gradientUnits="userSpaceOnUse" x1="0" y1="22" x2="0" y2="4">
            <stop offset={0} stopColor="#159400" />
            <stop offset={0.25} stopColor="#4bd800" />
            <stop offset={0.45} stopColor="#ebd629" />
            <stop offset={0.6} stopColor="#ee8733" />
            <stop offset={0.75} stopColor="#ef4939" />
          </linearGradient>
        </defs>
        {dots}
        {s.columns.map((c, i) => (
          <g key={i}>
            <rect x={5 + 5 * i} y={22 - 2 * c.height} width={4} height={2 * c.height} fill={`url(#${id}g)`} />
            {c.peak >= 0.5 && <rect x={5 + 5 * i} y={20.5 - 2 * c.peak} width={4} height={1} fill="#d5d7c9" />}
          </g>
        ))}
      </svg>
    );
  }
  const w = 80 / 64;
  const cols = s.columns;
  const showPeaks = cols.some((c) => c.peak >= 0.5);
  return (
    <svg viewBox="0 0 90 24" style={fill} role="img" aria-label={label} data-renderer="tribute-histogram">
      <defs>
        {/* User space of each column, whose origin is moved to the column's top. */}
        <linearGradient id={`${id}h`} gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="0" y2="12">
          <stop offset={0} stopColor="#ed421e" />
          <stop offset={0.16} stopColor="#ed421e" />
          <stop offset={0.4} stopColor="#f08d15" />
          <stop offset={0.65} stopColor="#ebe826" />
          <stop offset={1} stopColor="#29cb0c" />
        </linearGradient>
      </defs>
      {dots}
      {cols.map((c, i) => {
        const x = 5 + i * w;
        const h = c.height;
        const left = Math.min(h, cols[i - 1]?.height ?? 0);
        const right = Math.min(h, cols[i + 1]?.height ?? 0);
        const r2 = (n: number) => Math.round(n * 100) / 100;
        const pts =
          `${r2(x)},${r2(2 * h)} ${r2(x)},${r2(2 * h - 2 * left)} ${r2(x + 0.26 * w)},0 ` +
          `${r2(x + 0.74 * w)},0 ${r2(x + w)},${r2(2 * h - 2 * right)} ${r2(x + w)},${r2(2 * h)}`;
        return <polygon key={i} transform={`translate(0 ${r2(22 - 2 * h)})`} points={pts} fill={`url(#${id}h)`} />;
      })}
      {showPeaks && (
        <polyline
          points={cols.map((c, i) => `${(5 + (i + 0.5) * w).toFixed(2)},${(20.5 - 2 * c.peak).toFixed(2)}`).join(" ")}
          fill="none"
          stroke="#d5d7c9"
          strokeWidth={0.65}
          strokeDasharray="1.1 1.3"
          opacity={0.85}
        />
      )}
    </svg>
  );
}

// ---- the typing cat ----

export const CAT_SKY = "#cceee9";

export interface TypingCatProps {
  loudness: CatLoudness;
  paused: boolean;
  demoPace: number | null;
  still: boolean;
}

export function TypingCat({ loudness, paused, demoPace, still }: TypingCatProps) {
  const state = useRef(newCatState());
  const loudRef = useRef(loudness);
  loudRef.current = loudness;
  const demoRef = useRef(demoPace);
  demoRef.current = demoPace;
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useFrameLoop(
    !paused && !still,
    (dt, now) => {
      const l = loudRef.current;
      stepCat(state.current, l.rms, now - l.time, dt, demoRef.current);
      redraw();
    },
    0.05,
    1 / 60,
  );
  const s = state.current;
  const expression: CatExpression = still ? "alert" : paused ? "relaxed" : s.expression;
  const pose = still || paused ? { leftPaw: 0, rightPaw: 0, head: 0 } : catPose(s);
  return (
    <svg
      viewBox="0 0 360 90"
      preserveAspectRatio="xMidYMid slice"
      style={fill}
      role="img"
      aria-label="Gray tuxedo cat typing inside a tropical pill, with five expressions that follow typing speed"
      data-renderer="cat"
      data-expression={expression}
    >
      <rect width="360" height="90" fill={CAT_SKY} />
      <circle cx="300" cy="22" r="11" fill="#ffd66b" />
      <rect y="58" width="360" height="12" fill="#7fd3d8" />
      <rect y="70" width="360" height="20" fill="#f3dcaa" />
      <Palm x={40} />
      <Palm x={322} flip />
      <g transform={`translate(180 ${pose.head})`}>
        <ellipse cx="0" cy="52" rx="26" ry="22" fill="#7d8289" />
        <ellipse cx="0" cy="58" rx="12" ry="13" fill="#f4f4f4" />
        <g transform="translate(0 26)">
          <path d="M-20 -6 L-16 -24 L-6 -12 Z M20 -6 L16 -24 L6 -12 Z" fill="#7d8289" />
          <ellipse cx="0" cy="0" rx="21" ry="17" fill="#8a8f96" />
          <ellipse cx="0" cy="7" rx="9" ry="6" fill="#f4f4f4" />
          <CatFace expression={expression} />
        </g>
      </g>
      <rect x="138" y="66" width="84" height="14" rx="3" fill="#3c4048" />
      {Array.from({ length: 7 }, (_, i) => (
        <rect key={i} x={142 + 11 * i} y="69" width="9" height="4" rx="1" fill="#60656f" />
      ))}
      <ellipse cx="162" cy={66 - pose.leftPaw} rx="7" ry="5" fill="#f4f4f4" />
      <ellipse cx="198" cy={66 - pose.rightPaw} rx="7" ry="5" fill="#f4f4f4" />
    </svg>
  );
}

function Palm({ x, flip = false }: { x: number; flip?: boolean }) {
  return (
    <g transform={`translate(${x} 0) scale(${flip ? -1 : 1} 1)`}>
      <path d="M0 72 C 4 50, 6 34, 2 18" stroke="#8b6b43" strokeWidth="4" fill="none" strokeLinecap="round" />
      <path d="M2 18 C 14 10, 26 12, 32 20 C 22 16, 12 18, 2 20 Z" fill="#3fa66b" />
      <path d="M2 18 C -10 10, -22 12, -28 22 C -18 16, -8 18, 2 20 Z" fill="#3fa66b" />
      <path d="M2 18 C 8 6, 18 2, 26 4 C 16 6, 8 12, 2 19 Z" fill="#52b87b" />
    </g>
  );
}

function CatFace({ expression }: { expression: CatExpression }) {
  const eye = (cx: number) => {
    switch (expression) {
      case "relaxed":
        return <path d={`M${cx - 3} -3 Q${cx} 0 ${cx + 3} -3`} stroke="#222" strokeWidth="1.4" fill="none" strokeLinecap="round" />;
      case "alert":
        return <circle cx={cx} cy={-3} r={2.6} fill="#222" />;
      case "focused":
        return <rect x={cx - 3} y={-4} width={6} height={2.2} rx={1} fill="#222" />;
      case "excited":
        return <circle cx={cx} cy={-3} r={3.4} fill="#222" />;
      case "wild":
        return (
          <g>
            <circle cx={cx} cy={-3} r={3.8} fill="#fff" stroke="#222" strokeWidth="1" />
            <circle cx={cx} cy={-3} r={1.6} fill="#222" />
          </g>
        );
    }
  };
  const mouth =
    expression === "excited" || expression === "wild" ? (
      <ellipse cx="0" cy="9" rx="2.6" ry={expression === "wild" ? 3 : 2} fill="#6b2f2f" />
    ) : (
      <path d="M-3 8 Q0 10 3 8" stroke="#222" strokeWidth="1.1" fill="none" strokeLinecap="round" />
    );
  return (
    <g>
      {eye(-8)}
      {eye(8)}
      <path d="M-1.5 4 L1.5 4 L0 5.8 Z" fill="#e58a9a" />
      {mouth}
    </g>
  );
}

// The typing cat drawn as SVG.
import { useReducer, useRef } from "react";
import { type CatExpression, catPose, newCatState, stepCat } from "./cat";
import type { CatLoudness } from "./catalogue";
import { fill } from "./drawingLoop";
import { useFrameLoop } from "./frameLoop";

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

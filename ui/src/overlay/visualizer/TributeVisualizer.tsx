// The tribute visualizer drawn as SVG.
import { useId, useMemo, useRef } from "react";
import { fill, useThirtyHz } from "./drawingLoop";
import { newTributeState, stepTribute, stillTributeState, type TributeState } from "./tribute";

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

// The strands ("dodo") visualizer drawn as SVG.
import { useId, useMemo, useRef } from "react";
import { fill } from "./drawingLoop";
import { useFrameLoop } from "./frameLoop";
import { advanceStrands, DODO_SETTINGS, newStrandsState, stillStrandsState, STRAND_COUNT, strandPaths, type StrandsSettings } from "./strands";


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

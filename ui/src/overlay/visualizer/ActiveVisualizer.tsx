// The pill's drawing for every style but "original", and the "original" style's bars.
import { useMemo, useRef, useState } from "react";
import { frameRms, styleLevel, syntheticFrame, type CatLoudness, type VisualizerFrame, type VisualizerStyleId } from "./catalogue";
import { prefersReducedMotion, useFrameLoop } from "./frameLoop";
import { barLook, BAR_COUNT, newOriginalBarsState, seedIdle, springStep, stepOriginalBars, themeGradient } from "./originalBars";
import { SignatureVisualizer, StrandsView, TributeVisualizer, TypingCat } from "./renderers";
import { SIGNATURE_OVERLAY } from "./signature";

export interface ActiveVisualizerProps {
  style: Exclude<VisualizerStyleId, "original">;
  frame: VisualizerFrame | null;
  /** The theme editor's pill preview: a synthetic voice drives it. */
  preview?: boolean;
  /** The gallery's still picture. */
  still?: boolean;
}

/** Seconds since mount, advanced on display frames while `running`. */
function useSyntheticVoice(running: boolean, style: Exclude<VisualizerStyleId, "original">) {
  const [voice, setVoice] = useState({ level: 0, loudness: { rms: 0, time: 0 } as CatLoudness });
  const start = useRef<number | null>(null);
  useFrameLoop(
    running,
    (_dt, now) => {
      start.current ??= now;
      const p = (now - start.current) / 1000;
      const m = Math.max(0, Math.sin(1.7 * p)) * (0.35 + 0.65 * Math.abs(Math.sin(8.3 * p)));
      setVoice({ level: styleLevel(style, { level: 0.45 * m }), loudness: { rms: 0.02 * m, time: now } });
    },
    0.06,
    1 / 60,
  );
  return voice;
}

export function ActiveVisualizer({ style, frame, preview = false, still = false }: ActiveVisualizerProps) {
  const paused = useMemo(() => prefersReducedMotion(), []);
  const synthetic = useSyntheticVoice(preview && !paused && !still, style);
  // When the newest frame arrived, noted as it is first rendered.
  const arrival = useRef<{ frame: VisualizerFrame | null; time: number }>({ frame: null, time: 0 });
  if (arrival.current.frame !== frame) arrival.current = { frame, time: performance.now() };
  const frameTime = arrival.current.time;
  const level = preview ? synthetic.level : styleLevel(style, frame);
  const loudness: CatLoudness = preview ? synthetic.loudness : { rms: frame ? frameRms(frame) : 0, time: frameTime };
  const inset = style === "cat" ? "0" : "3px 5px";
  let drawing;
  if (style === "dodo") drawing = <StrandsView level={level} paused={paused} still={still} />;
  else if (style === "cat") drawing = <TypingCat loudness={loudness} paused={paused} demoPace={null} still={still} />;
  else if (style === "winamp-tribute-1" || style === "winamp-tribute-2")
    drawing = <TributeVisualizer level={level} paused={paused} still={still} histogram={style === "winamp-tribute-2"} />;
  else drawing = <SignatureVisualizer style={style} level={level} paused={paused} still={still} settings={SIGNATURE_OVERLAY[style]} />;
  return (
    <div className="active-visualizer" style={{ position: "absolute", inset, display: "flex" }} data-style={style}>
      {drawing}
    </div>
  );
}

export interface BarColors {
  low: string;
  mid: string;
  high: string;
}

export interface OriginalBarsProps extends BarColors {
  frame: VisualizerFrame | null;
  syntheticWhenIdle?: boolean;
  /** Feeds itself the synthetic frame (the animated preview). */
  animatedPreview?: boolean;
  /** Draws the synthetic frame at t = 1 without motion. */
  still?: boolean;
}

interface Spring {
  x: number;
  v: number;
}

export function OriginalBars({ frame, syntheticWhenIdle = false, animatedPreview = false, still = false, low, mid, high }: OriginalBarsProps) {
  const state = useRef(newOriginalBarsState());
  const springs = useRef<Spring[][]>(Array.from({ length: BAR_COUNT }, () => [{ x: 8, v: 0 }, { x: 0.06, v: 0 }]));
  const since = useRef(1);
  const start = useRef<number | null>(null);
  const row = useRef<HTMLDivElement>(null);
  const bars = useRef<Array<HTMLSpanElement | null>>([]);
  const latest = useRef({ frame, low, mid, high });
  latest.current = { frame, low, mid, high };
  const paused = useMemo(() => prefersReducedMotion(), []);
  // Bars are restyled in place on every display frame rather than re-rendered.
  useFrameLoop(
    !still && !paused,
    (dt, now) => {
      const colors = latest.current;
      let input = colors.frame;
      if (animatedPreview) {
        start.current ??= now;
        input = syntheticFrame((now - start.current) / 1000);
      }
      if (syntheticWhenIdle && !input) seedIdle(state.current);
      since.current += dt;
      if (since.current >= 0.033) {
        since.current = 0;
        stepOriginalBars(state.current, input);
      }
      const L = input?.level ?? 0;
      const T = input?.transient ?? 0;
      state.current.values.forEach((v, i) => {
        const look = barLook(i, v, L, T);
        const [h, a] = springs.current[i];
        [h.x, h.v] = springStep(h.x, h.v, look.height, dt);
        [a.x, a.v] = springStep(a.x, a.v, look.amount, dt);
        const el = bars.current[i];
        if (!el) return;
        const amount = Math.min(1, Math.max(0, a.x));
        const color = themeGradient(amount, colors.low, colors.mid, colors.high);
        el.style.height = `${Math.max(0, h.x).toFixed(2)}%`;
        el.style.background = color;
        el.style.opacity = (0.55 + 0.45 * amount).toFixed(3);
        el.style.boxShadow = T > 0.2 && i % 4 === 0 ? `0 0 4px ${color}` : "";
      });
      if (row.current) row.current.style.filter = T > 0.12 ? `drop-shadow(0 0 ${4 + 10 * T}px rgba(168, 85, 247, ${0.25 + 0.35 * T}))` : "";
    },
    0.05,
    1 / 60,
  );

  const shown = still
    ? syntheticFrame(1).bands.map((b) => {
        const s = Math.min(1, b ** 0.58 * 1.14);
        return { height: 8 + 84 * s, amount: s };
      })
    : springs.current.map(([h, a]) => ({ height: Math.max(0, h.x), amount: Math.min(1, Math.max(0, a.x)) }));
  return (
    <div
      ref={row}
      className="original-bars"
      data-renderer="original"
      style={{ position: "absolute", inset: "3px 4px", display: "flex", alignItems: "center", justifyContent: "center", gap: 1.5 }}
    >
      {shown.map((b, i) => (
        <span
          key={i}
          ref={(el) => void (bars.current[i] = el)}
          style={{
            width: 2.5,
            minHeight: 2,
            height: `${b.height}%`,
            borderRadius: 999,
            background: themeGradient(b.amount, low, mid, high),
            opacity: 0.55 + 0.45 * b.amount,
          }}
        />
      ))}
    </div>
  );
}

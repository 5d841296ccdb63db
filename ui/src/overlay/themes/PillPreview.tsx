// The pill's live preview: the bubble and the idle and active pill over a slideshow of desktops.
import { useEffect, useState } from "react";
import { ActiveVisualizer, OriginalBars } from "../visualizer/ActiveVisualizer";
import type { VisualizerStyleId } from "../visualizer/catalogue";
import type { ThemeValues } from "./theme";

const SLIDES = [
  { id: "midnight", background: "radial-gradient(120% 90% at 20% 10%, #2b3a67 0%, #11162a 55%, #05070f 100%)" },
  { id: "pearl", background: "linear-gradient(160deg, #f7f3ee 0%, #e7e2f0 50%, #d9e6ef 100%)" },
  { id: "sunset", background: "linear-gradient(180deg, #ff9a62 0%, #e0577a 45%, #4a2b6b 100%)" },
  { id: "coast", background: "linear-gradient(180deg, #8fd3f4 0%, #5aa9d6 45%, #e9d7a6 100%)" },
];

export const activePillFor = (v: ThemeValues) => ({ background: v.activeBg, border: `${v.activeBorderWidth}px solid ${v.activeBorderColor}`, opacity: v.activeOpacity });

export function Preview({
  values,
  style,
  size,
  activePill,
  barColors,
}: {
  values: ThemeValues;
  style: VisualizerStyleId;
  size: { width: number; height: number };
  activePill: Record<string, unknown>;
  barColors: { low: string; mid: string; high: string };
}) {
  const [slide, setSlide] = useState(0);
  const [playing, setPlaying] = useState(true);
  useEffect(() => {
    if (!playing) return;
    const id = window.setInterval(() => setSlide((s) => (s + 1) % SLIDES.length), 4000);
    return () => window.clearInterval(id);
  }, [playing]);
  const light = slide === 1;
  return (
    <div className={["viz-preview", light ? "is-light" : ""].join(" ")} data-slide={SLIDES[slide].id}>
      {SLIDES.map((s, i) => (
        <div key={s.id} className="viz-preview__slide" style={{ background: s.background, opacity: i === slide ? 1 : 0 }} aria-hidden="true" />
      ))}
      <div className="viz-preview__body">
        <span className="viz-preview__label">On your desktop</span>
        <div
          className="viz-bubble"
          style={{
            background: values.bubbleBg,
            opacity: values.bubbleOpacity,
            border: `${values.bubbleBorderWidth}px solid ${values.bubbleBorderColor}`,
            color: values.bubbleTextColor,
          }}
        >
          “This is how your dictation will appear.”
        </div>
        <div className="viz-preview__states">
          <div className="viz-preview__state">
            <span className="viz-preview__label">Idle State</span>
            <span className="viz-pill" style={{ width: 44, height: 7, background: values.idleBg, border: `${values.idleBorderWidth}px solid ${values.idleBorderColor}`, opacity: values.idleOpacity }} />
          </div>
          <div className="viz-preview__state">
            <span className="viz-preview__label">Active State</span>
            <span className="viz-pill" style={{ width: size.width, height: size.height, ...activePill }} data-preview-style={style}>
              {style === "original" ? <OriginalBars frame={null} animatedPreview {...barColors} /> : <ActiveVisualizer key={style} style={style} frame={null} preview />}
            </span>
          </div>
        </div>
      </div>
      <div className="viz-preview__controls">
        <button type="button" aria-label="Previous Slide" onClick={() => (setPlaying(false), setSlide((s) => (s + SLIDES.length - 1) % SLIDES.length))}>
          ‹
        </button>
        <button type="button" aria-label={playing ? "Pause Slideshow" : "Play Slideshow"} onClick={() => setPlaying((p) => !p)}>
          {playing ? "❚❚" : "▶"}
        </button>
        <button type="button" aria-label="Next Slide" onClick={() => (setPlaying(false), setSlide((s) => (s + 1) % SLIDES.length))}>
          ›
        </button>
      </div>
    </div>
  );
}

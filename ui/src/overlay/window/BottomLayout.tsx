import type { ReactNode } from "react";
import { ActiveVisualizer, OriginalBars } from "../visualizer/ActiveVisualizer";
import { visualizerPillSize, type VisualizerStyleId } from "../visualizer/catalogue";
import { CAT_SKY } from "../visualizer/renderers";
import type { ThemeValues } from "../themes/theme";
import { copiedText, derive, type OverlayState } from "./controller";
import { LogoMark, TranslateGlyph } from "./glyphs";

/** The overlay at the bottom of the screen: the answer, a notice, live words, the caption and the pill in one column. */
export function BottomLayout({ state: s, panel, recovery, theme, style }: { state: OverlayState; panel: ReactNode; recovery: ReactNode; theme: ThemeValues; style: VisualizerStyleId }) {
  const d = derive(s);
  // Where no keys could be typed the text waits on the clipboard: the pill says how to paste it.
  const notice = s.copiedKeys !== null ? copiedText(s.copiedKeys) : (s.offlineNotice ?? s.runtimeNotice);
  const showPill = d.active || d.idlePill || s.copiedKeys !== null;
  const size = d.active ? visualizerPillSize(style) : { width: 44, height: 7 };
  const pillStyle: React.CSSProperties = !showPill
    ? { width: 0, height: 0, opacity: 0 }
    : !d.active
      ? { width: 44, height: 7, background: theme.idleBg, border: `${theme.idleBorderWidth}px solid ${theme.idleBorderColor}`, opacity: theme.idleOpacity }
      : style === "original"
        ? { ...size, background: theme.activeBg, border: `${theme.activeBorderWidth}px solid ${theme.activeBorderColor}`, opacity: theme.activeOpacity }
        : { ...size, background: style === "cat" ? CAT_SKY : "#000000", border: "none", opacity: 1 };
  pillStyle.transition = `all ${d.active ? 0.06 : 0.24}s ease`;
  return (
    <div className="overlay-column">
      {panel}
      {recovery ?? (notice && <div className="overlay-notice">{notice}</div>)}
      {d.liveWordsOn && s.chunks.length > 0 && (
        <div
          className="live-words"
          data-live-words
          style={{ background: theme.bubbleBg, color: theme.bubbleTextColor, border: `${theme.bubbleBorderWidth}px solid ${theme.bubbleBorderColor}`, opacity: theme.bubbleOpacity }}
        >
          {s.chunks.map((c) => (
            <span key={c.utteranceId} className={c.isFinal ? "live-words__final" : "live-words__partial"}>
              {c.text}{" "}
            </span>
          ))}
        </div>
      )}
      {d.captionVisible && (
        <div className="overlay-caption">
          {s.mode === "translate" ? (
            <>
              <TranslateGlyph /> {s.translateTarget ? `Translating to ${s.translateTarget}` : "Translating"}
            </>
          ) : (
            <>
              <LogoMark size={12} /> {s.mode === "follow-up" ? "Listening for your follow-up" : "Assistant is listening"}
            </>
          )}
        </div>
      )}
      <div className={`overlay-pill${d.captionVisible ? " overlay-pill--ring" : ""}${d.active ? " overlay-pill--active" : ""}`} style={pillStyle} data-pill={d.active ? "active" : showPill ? "idle" : "hidden"}>
        {d.active &&
          (style === "original" ? (
            <OriginalBars frame={s.frame} syntheticWhenIdle={s.recording && s.frame === null} low={theme.barColorLow} mid={theme.barColorMid} high={theme.barColorHigh} />
          ) : (
            <ActiveVisualizer style={style} frame={s.frame} />
          ))}
      </div>
    </div>
  );
}

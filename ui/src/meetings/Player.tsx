// The player under the open meeting: play and pause, the 14-bar level meter, the position slider
// and the times. The audio element and its state belong to the page (usePlayback).
import { GlassSlider } from "../kit";
import { meterBars } from "./library";
import { clockTime } from "./meetingText";
import type { Playback } from "./usePlayback";

const BAR_MAX_PX = 18;
const BAR_MIN_PX = 2;

export function Player({ playback, duration }: { playback: Playback; duration: number }) {
  const { audio, source, time, playing, levels, handlers } = playback;
  const max = Math.max(1, duration);
  const shown = duration > 0 ? Math.min(time, duration) : time;
  const bars = playing ? meterBars(levels, time) : meterBars(null, 0);
  return (
    <div className="meetings-player" aria-label="Player" role="group">
      {source && <audio key={source} ref={audio} src={source} preload="metadata" {...handlers} />}
      <button type="button" className="meetings-player__play" aria-label={playing ? "Pause" : "Play"} onClick={playback.toggle}>
        {playing ? <PauseGlyph /> : <PlayGlyph />}
      </button>
      <span className="meetings-meter" aria-hidden="true" data-levels={levels ? levels.length : 0}>
        {bars.map((value, k) => (
          <span key={k} className="meetings-meter__bar" style={{ height: `${Math.max(BAR_MIN_PX, value * BAR_MAX_PX)}px` }} />
        ))}
      </span>
      <span className="meetings-player__time">{clockTime(shown)}</span>
      <div className="meetings-player__slider">
        <GlassSlider
          label="Playback position"
          value={shown}
          max={max}
          step={5}
          valueText={`${clockTime(shown)} of ${clockTime(duration)}`}
          onChange={(value) => playback.seek(value)}
        />
      </div>
      <span className="meetings-player__time">{clockTime(duration)}</span>
    </div>
  );
}

function PlayGlyph() {
  return (
    <svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true" fill="currentColor">
      <path d="M8 5.5v13l10.5-6.5L8 5.5Z" />
    </svg>
  );
}

function PauseGlyph() {
  return (
    <svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true" fill="currentColor">
      <rect x="7" y="5.5" width="3.6" height="13" rx="1" />
      <rect x="13.4" y="5.5" width="3.6" height="13" rx="1" />
    </svg>
  );
}

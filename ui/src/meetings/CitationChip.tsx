// A reference to one turn of the transcript: its clock time as a button that goes there, and on
// hover or focus a tooltip with who spoke and what they said. Turns without text show nothing.
import { useRef, useState } from "react";
import { createPortal } from "react-dom";
import { useMeetingContext } from "./context";
import { clockTime, speakerName } from "./meetingText";

const TOOLTIP_WIDTH = 320;

/** Where the tooltip goes: left of the button by 8, kept inside the window; above unless near the top. */
export function citationTooltipPlace(button: { left: number; top: number; bottom: number }, windowWidth: number) {
  const left = Math.min(Math.max(8, button.left - 8), windowWidth - TOOLTIP_WIDTH - 8);
  return button.top > 160 ? { left, bottom: undefined, top: button.top - 6, above: true } : { left, top: button.bottom + 6, above: false };
}

export function CitationChip({ turnIndex }: { turnIndex: number }) {
  const { meeting, colorOf, cite } = useMeetingContext();
  const button = useRef<HTMLButtonElement>(null);
  const [place, setPlace] = useState<ReturnType<typeof citationTooltipPlace> | null>(null);
  const turn = meeting.turns[turnIndex];
  if (!turn || turn.text == null) return null;
  const name = speakerName(meeting, turn.speakerId);
  const time = clockTime(turn.start);
  const show = () => {
    const rect = button.current?.getBoundingClientRect();
    if (rect) setPlace(citationTooltipPlace(rect, window.innerWidth));
  };
  return (
    <>
      <button
        ref={button}
        type="button"
        className="meetings-cite"
        aria-label={`${name} at ${time}`}
        onClick={() => cite(turnIndex)}
        onMouseEnter={show}
        onMouseLeave={() => setPlace(null)}
        onFocus={show}
        onBlur={() => setPlace(null)}
      >
        {time}
      </button>
      {place &&
        createPortal(
          <div
            className={["meetings-cite-tip", place.above ? "is-above" : ""].filter(Boolean).join(" ")}
            role="tooltip"
            style={{ left: place.left, top: place.top, width: TOOLTIP_WIDTH }}
          >
            <span className="meetings-cite-tip__head">
              <span className="meetings-speaker-chip" style={{ color: colorOf(turn.speakerId) }}>
                {name}
              </span>
              <span className="meetings-cite-tip__time">{time}</span>
            </span>
            <span className="meetings-cite-tip__text">{turn.text}</span>
          </div>,
          document.body,
        )}
    </>
  );
}

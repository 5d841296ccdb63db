// The popover that names one speaker: rename by typing, take a suggested or heard name, merge with
// another speaker, remove the name, or hear a short stretch of their voice.
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { useMeetingContext } from "./context";
import { speakerName } from "./meetingText";
import { namesHeard, openGuesses, percent, sameName, voiceSample } from "./people";
import { SPEAKER_NAME_MAX } from "./SpeakerNameButton";
import type { Playback } from "./usePlayback";

export const POPOVER_WIDTH = 300;
const POPOVER_HEIGHT = 340;

/** Left at the button, kept in the window; below it when it fits, else above. */
export function popoverPlace(anchor: { left: number; top: number; bottom: number }, width: number, height: number) {
  const left = Math.min(Math.max(8, anchor.left), width - 308);
  return anchor.bottom + 6 + POPOVER_HEIGHT <= height ? { left, top: anchor.bottom + 6 } : { left, bottom: height - anchor.top + 6 };
}

export interface PersonPopoverProps {
  speakerId: string;
  /** The person's button: the popover sits by it, and a press on it is the button's own (it toggles). */
  anchor: HTMLElement;
  openedAt: number;
  share: number;
  playable: boolean;
  playback: Playback;
  onName: (name: string) => void;
  onClose: () => void;
}

interface Entry {
  name: string;
  action: string;
  note?: string;
  dot?: string;
}

export function PersonPopover({ speakerId, anchor, openedAt, share, playable, playback, onName, onClose }: PersonPopoverProps) {
  const { meeting, colorOf } = useMeetingContext();
  const current = speakerName(meeting, speakerId);
  const named = Boolean(meeting.speakers.find((s) => s.id === speakerId)?.name?.trim());
  const [text, setText] = useState(named ? current : "");
  const box = useRef<HTMLDivElement>(null);
  const closeNow = useRef(onClose);
  closeNow.current = onClose;

  useEffect(() => {
    const outside = (e: Event) => e.target instanceof Node && !box.current?.contains(e.target);
    const press = (e: PointerEvent) =>
      e.timeStamp > openedAt && outside(e) && !(e.target instanceof Node && anchor.contains(e.target)) && closeNow.current();
    const key = (e: KeyboardEvent) => e.key === "Escape" && closeNow.current();
    const scroll = (e: Event) => outside(e) && closeNow.current();
    document.addEventListener("pointerdown", press, true);
    document.addEventListener("keydown", key);
    document.addEventListener("scroll", scroll, true);
    return () => {
      document.removeEventListener("pointerdown", press, true);
      document.removeEventListener("keydown", key);
      document.removeEventListener("scroll", scroll, true);
    };
  }, [openedAt, anchor]);

  const filter = text.trim() === current ? "" : text.trim().toLowerCase();
  const passes = (name: string) => name.toLowerCase().includes(filter);
  const guess = openGuesses(meeting).find((g) => g.speakerId === speakerId);
  const suggestions: Entry[] = [];
  for (const name of [...(guess ? [guess.name] : []), ...namesHeard(meeting)]) {
    if (!passes(name) || suggestions.some((e) => sameName(e.name, name))) continue;
    suggestions.push({ name, action: "Use", note: guess && name === guess.name && guess.evidence ? `“${guess.evidence}”` : undefined });
  }
  const channel = meeting.sourceChannel?.trim();
  const fromVideo: Entry[] =
    channel && passes(channel) && !suggestions.some((e) => sameName(e.name, channel)) && !meeting.speakers.some((s) => s.name && sameName(s.name, channel))
      ? [{ name: channel, action: "Use", note: "Published this video" }]
      : [];
  const others: Entry[] = meeting.speakers
    .filter((s) => s.id !== speakerId && s.name?.trim() && passes(s.name.trim()))
    .map((s) => ({ name: s.name!.trim(), action: "Merge", note: "Their parts of the transcript join up", dot: colorOf(s.id) }));
  const typed = text.trim();
  const offerTyped = typed !== "" && typed !== current && ![...suggestions, ...fromVideo, ...others].some((e) => sameName(e.name, typed));

  const choose = (name: string) => {
    const next = name.trim();
    if (next && next !== current) onName(next);
    else onClose();
  };
  const sample = voiceSample(meeting, speakerId);
  const hearing = playback.listening?.speakerId === speakerId ? playback.listening : null;
  const progress = hearing ? Math.min(1, Math.max(0, (playback.time - hearing.start) / (hearing.end - hearing.start || 1))) : 0;
  const place = popoverPlace(anchor.getBoundingClientRect(), window.innerWidth, window.innerHeight);

  const list = (title: string, entries: Entry[]) =>
    entries.length > 0 && (
      <div className="meetings-popover__group" role="group" aria-label={title}>
        <h4>{title}</h4>
        {entries.map((e) => (
          <button key={e.name} type="button" className="meetings-popover__entry" onClick={() => choose(e.name)}>
            {e.dot && <span className="kit-dot" style={{ background: e.dot }} aria-hidden="true" />}
            <span className="meetings-popover__name">
              {e.name}
              {e.note && <small>{e.note}</small>}
            </span>
            <span className="meetings-popover__action">{e.action}</span>
          </button>
        ))}
      </div>
    );

  return createPortal(
    <div ref={box} className="meetings-popover" role="dialog" aria-label={`Name ${current}`} style={{ ...place, width: POPOVER_WIDTH }}>
      <div className="meetings-popover__head">
        <span className="kit-dot" style={{ background: colorOf(speakerId) }} aria-hidden="true" />
        <strong>{current}</strong>
        {share > 0 && <span className="meetings-popover__share">{percent(share)} of the talking</span>}
      </div>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          choose(text);
        }}
      >
        <input
          autoFocus
          aria-label="Name"
          maxLength={SPEAKER_NAME_MAX}
          placeholder={named ? "Rename" : "Add a name"}
          value={text}
          onFocus={(e) => e.currentTarget.select()}
          onChange={(e) => setText(e.target.value)}
        />
      </form>
      {offerTyped && (
        <button type="button" className="meetings-popover__entry is-typed" onClick={() => choose(typed)}>
          <span className="meetings-popover__name">
            {named ? "Rename to " : "Name as "}
            <strong>{typed}</strong>
          </span>
          <span className="meetings-popover__action" aria-hidden="true">↵</span>
        </button>
      )}
      {list(guess ? "Suggested" : "Heard in the meeting", suggestions)}
      {list("From the video", fromVideo)}
      {list("Same person as", others)}
      <div className="meetings-popover__foot">
        {playable && sample && (
          <button
            type="button"
            className="kit-button meetings-popover__hear"
            onClick={() => (hearing ? playback.stopListening() : playback.listen({ speakerId, ...sample }))}
          >
            {hearing ? "Stop" : "Hear their voice"}
            {hearing && (
              <span className="meetings-popover__progress" role="progressbar" aria-valuenow={Math.round(progress * 100)}>
                <span style={{ width: `${progress * 100}%` }} />
              </span>
            )}
          </button>
        )}
        {named && (
          <button type="button" className="kit-button meetings-popover__remove" onClick={() => onName("")}>
            Remove name
          </button>
        )}
      </div>
    </div>,
    document.body,
  );
}

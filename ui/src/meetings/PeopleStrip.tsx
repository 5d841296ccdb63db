// The people strip beside the tabs: every speaker with their share of the talking, the summary's
// guesses about unnamed speakers, and the names heard. A person opens the popover that names them.
import { useRef, useState, type CSSProperties } from "react";
import { CitationChip } from "./CitationChip";
import { useMeetingContext } from "./context";
import { speakerName } from "./meetingText";
import { namesHeardLine, openGuesses, PEOPLE_SHOWN, percent, shownPeople, talkShares } from "./people";
import { PersonPopover } from "./PersonPopover";
import type { Playback } from "./usePlayback";

export { showsPeople } from "./people";

export interface PeopleStripProps {
  playable: boolean;
  playback: Playback;
  onRename: (speakerId: string, name: string) => void;
  onDismissGuess: (speakerId: string) => void;
}

export function PeopleStrip({ playable, playback, onRename, onDismissGuess }: PeopleStripProps) {
  const { meeting, colorOf } = useMeetingContext();
  const [open, setOpen] = useState<{ speakerId: string; anchor: HTMLElement } | null>(null);
  // The meeting whose whole list of people shows; another meeting opens with the short one.
  const [expandedFor, setExpandedFor] = useState<string | null>(null);
  const expanded = expandedFor === meeting.id;
  const opened = useRef(0);
  const shares = talkShares(meeting);
  const people = shownPeople(meeting.speakers, shares, expanded);
  const guesses = openGuesses(meeting);
  const heard = namesHeardLine(meeting);
  const close = () => {
    playback.stopListening();
    setOpen(null);
  };

  return (
    <div className="meetings-people" role="group" aria-label="People in this meeting">
      <div className="meetings-people__row">
        <span className="meetings-people__label">People</span>
        {people.shown.map((s) => {
          const share = percent(shares.get(s.id) ?? 0);
          return (
            <button
              key={s.id}
              type="button"
              className={["meetings-person", open?.speakerId === s.id ? "is-open" : ""].filter(Boolean).join(" ")}
              title={s.name?.trim() ? "Rename" : "Add a name"}
              aria-expanded={open?.speakerId === s.id}
              onClick={(e) => {
                playback.stopListening();
                if (open?.speakerId === s.id) return setOpen(null);
                opened.current = e.timeStamp;
                setOpen({ speakerId: s.id, anchor: e.currentTarget });
              }}
            >
              <span className="kit-dot" style={{ background: colorOf(s.id) }} aria-hidden="true" />
              <span>{speakerName(meeting, s.id)}</span>
              {share && <span className="meetings-person__share">{share}</span>}
            </button>
          );
        })}
        {meeting.speakers.length > PEOPLE_SHOWN + 1 && (
          <button
            type="button"
            className="meetings-person meetings-person--more"
            aria-expanded={expanded}
            onClick={() => {
              close();
              setExpandedFor(expanded ? null : meeting.id);
            }}
          >
            {expanded ? "Show fewer" : `+${people.more} more`}
          </button>
        )}
      </div>
      {guesses.map((g) => (
        <p key={g.speakerId} className="meetings-guess">
          <span className="meetings-guess__text">
            <span className="meetings-speaker-chip meetings-speaker-name" style={{ "--speaker": colorOf(g.speakerId) } as CSSProperties}>
              {speakerName(meeting, g.speakerId)}
            </span>{" "}
            might be <strong>{g.name}</strong>
            {g.evidence ? (
              <span className="meetings-guess__evidence">
                {" "}
                “{g.evidence}”{g.ref !== null && <CitationChip turnIndex={g.ref} />}
              </span>
            ) : (
              meeting.sourceChannel && g.name === meeting.sourceChannel && <span className="meetings-guess__evidence"> Published this video</span>
            )}
          </span>
          <button type="button" className="kit-button meetings-guess__use" onClick={() => onRename(g.speakerId, g.name)}>
            Use name
          </button>
          <button type="button" className="meetings-guess__dismiss" title="Dismiss" aria-label={`Dismiss ${g.name}`} onClick={() => onDismissGuess(g.speakerId)}>
            ×
          </button>
        </p>
      ))}
      {heard.length > 0 && (
        <p className="meetings-heard">
          <span className="meetings-heard__label">Names heard</span> {heard.join(" · ")}{" "}
          <span className="meetings-heard__hint">Click a person to use one.</span>
        </p>
      )}
      {open && (
        <PersonPopover
          speakerId={open.speakerId}
          anchor={open.anchor}
          openedAt={opened.current}
          share={shares.get(open.speakerId) ?? 0}
          playable={playable}
          playback={playback}
          onName={(name) => {
            close();
            onRename(open.speakerId, name);
          }}
          onClose={close}
        />
      )}
    </div>
  );
}

// The Transcript tab: one block per speaker run, each turn with the time button that plays from
// it; the playing turn and a cited turn are marked.
import { useEffect, useRef } from "react";
import { useMeetingContext } from "./context";
import { clockTime, isSingleVoice, speakerRuns } from "./meetingText";
import { SpeakerNameButton } from "./SpeakerNameButton";

export interface TranscriptProps {
  live: boolean;
  transcribing: boolean;
  playable: boolean;
  time: number;
  flashed: number | null;
  onPlayFrom: (seconds: number) => void;
  onRename: (speakerId: string, name: string) => void;
  onTagTurns: (turnIndexes: number[], name: string) => void;
}

function emptyText(live: boolean, transcribing: boolean) {
  if (live) return "Listening. The transcript appears as people speak.";
  if (transcribing) return "The transcript appears here as each part finishes.";
  return "No speech was found in this recording.";
}

export function Transcript({ live, transcribing, playable, time, flashed, onPlayFrom, onRename, onTagTurns }: TranscriptProps) {
  const { meeting } = useMeetingContext();
  const view = useRef<HTMLDivElement>(null);
  // A cited turn comes into the middle of the view.
  useEffect(() => {
    if (flashed === null) return;
    view.current?.querySelector(`[data-turn="${flashed}"]`)?.scrollIntoView({ behavior: "smooth", block: "center" });
  }, [flashed]);

  if (meeting.turns.length === 0) return <p className="meetings-transcript__empty">{emptyText(live, transcribing)}</p>;
  const named = live || !isSingleVoice(meeting);
  const timeTip = playable ? "Play from here" : meeting.audioElsewhere ? `The audio is on ${meeting.audioElsewhere}` : undefined;

  return (
    <div className="meetings-transcript" ref={view}>
      {speakerRuns(meeting.turns).map((run) => (
        <section key={run.turns[0]!.index} className="meetings-block">
          {named && (
            <SpeakerNameButton
              speakerId={run.speakerId}
              turnIndexes={run.turns.map((t) => t.index)}
              live={live}
              onRename={onRename}
              onTagTurns={onTagTurns}
            />
          )}
          {run.turns.map(({ index, turn }) => {
            const playing = time > 0 && time >= turn.start && time < turn.end;
            const classes = ["meetings-turn", playing ? "is-playing" : "", flashed === index ? "is-flashed" : ""];
            return (
              <p key={index} className={classes.filter(Boolean).join(" ")} data-turn={index}>
                <button
                  type="button"
                  className="meetings-turn__time"
                  disabled={!playable}
                  title={timeTip}
                  onClick={() => onPlayFrom(turn.start)}
                >
                  {clockTime(turn.start)}
                </button>
                {turn.text == null ? (
                  <span className="meetings-turn__text is-failed">Couldn’t transcribe this part.</span>
                ) : (
                  <span className="meetings-turn__text">{turn.text}</span>
                )}
              </p>
            );
          })}
        </section>
      ))}
    </div>
  );
}

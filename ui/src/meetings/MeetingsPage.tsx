// The Meetings page: the list of the signed-in user's meetings on the left and the open meeting
// on the right. The page reads everything from the core and reloads on "meeting-updated".
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type MouseEvent } from "react";
import { ConfirmDialog, Icon, KIT_PALETTE } from "../kit";
import { MeetingContext, type MeetingContextValue } from "./context";
import { MeetingDocument, type MeetingTab } from "./MeetingDocument";
import { MeetingHeader } from "./MeetingHeader";
import { MeetingList } from "./MeetingList";
import { speakerColor } from "./meetingText";
import { PeopleStrip, showsPeople } from "./PeopleStrip";
import { Player } from "./Player";
import { bridgePort, type MeetingsPort } from "./port";
import { AskPanel } from "./ask/AskPanel";
import { AskDock, showsAskDock, useAskDock } from "./ask/AskDock";
import { AskToggle, useAskOpen } from "./ask/AskToggle";
import { hasWords } from "./exports/MeetingExportActions";
import { SummaryPanel, writeSummary } from "./summary/SummaryPanel";
import { Transcript } from "./Transcript";
import { UNTITLED_MEETING } from "./library";
import { useMeetingLibrary } from "./useMeetingLibrary";
import type { MeetingsPageState } from "./useMeetings";
import { usePlayback } from "./usePlayback";
import "./meetings.css";

export const FLASH_MS = 1800;
/** The core's word for an on-device engine that is not running, and what the page says for it. */
export const LOCAL_AI_OFF = "zoviririz-off";
export const LOCAL_AI_OFF_TEXT = "Local AI isn’t running. Start the meeting again to set it up, or check it in Zoviririz.";
export const DELETE_WITH_AUDIO =
  "This removes the transcript, AI summary, and audio from this computer. To free space but keep the transcript and summary, delete only the audio.";
export const DELETE_ALL = "This removes the transcript, AI summary, and any audio from this computer. This can’t be undone.";

export interface MeetingsPageProps extends Omit<MeetingsPageState, "openMeeting"> {
  onDrag: (event: MouseEvent<HTMLElement>) => void;
  port?: MeetingsPort;
  now?: () => Date;
}

export function MeetingsPage(props: MeetingsPageProps) {
  const port = props.port ?? bridgePort;
  const lib = useMeetingLibrary({ port, signedIn: props.signedIn, focusMeeting: props.focusMeeting, onTagsInUse: props.onTagsInUse });
  const meeting = lib.detail;
  const live = meeting?.status === "recording";
  const transcribing = meeting?.status === "transcribing";
  const playable = Boolean(meeting?.audioPath) && !live && !transcribing;
  const playback = usePlayback(port, meeting, playable);
  const [askOpen, setAskOpen] = useAskOpen();
  const { now } = props;
  const openAsk = useCallback(() => setAskOpen(true), [setAskOpen]);
  const nowMs = useCallback(() => (now ? now() : new Date()).getTime(), [now]);
  const dock = useAskDock(openAsk, nowMs);

  // A meeting that records or transcribes opens on its transcript, any other on its summary.
  const [tab, setTab] = useState<MeetingTab>("notes");
  const openId = meeting?.id ?? null;
  useEffect(() => setTab(live || transcribing ? "transcript" : "notes"), [openId, live, transcribing]);

  const [flashed, setFlashed] = useState<number | null>(null);
  const flashTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => {
    clearTimeout(flashTimer.current);
    setFlashed(null);
  }, [lib.selectedId]);
  useEffect(() => () => clearTimeout(flashTimer.current), []);

  const { playFrom } = playback;
  const context = useMemo<MeetingContextValue | null>(() => {
    if (!meeting) return null;
    return {
      meeting,
      colorOf: (id) => speakerColor(meeting, id),
      cite: (index) => {
        const turn = meeting.turns[index];
        if (!turn) return;
        if (playable) return playFrom(turn.start);
        setTab("transcript");
        setFlashed(index);
        clearTimeout(flashTimer.current);
        flashTimer.current = setTimeout(() => setFlashed(null), FLASH_MS);
      },
    };
  }, [meeting, playable, playFrom]);

  const { setNotice } = lib;
  const onRename = useCallback(
    (speakerId: string, name: string) => meeting && void port.setSpeakerName(meeting.id, speakerId, name),
    [meeting, port],
  );
  const tagColor = (tag: string) => props.tagColor(tag).hex;
  const deleting = lib.pendingDelete;
  const deletingOpenWithAudio = deleting !== null && deleting.id === meeting?.id && meeting.audioBytes != null;
  const waiting = live
    ? "The AI summary is written when the meeting ends. Ask Sorvane AI about it so far anytime."
    : transcribing
      ? "The AI summary is written when the transcript is ready."
      : null;

  const localAiOff = lib.notice === LOCAL_AI_OFF;
  const notice = lib.notice && (
    <div className="meetings-notice" role="status">
      <Icon name="info" size={15} />
      <span>{localAiOff ? LOCAL_AI_OFF_TEXT : lib.notice}</span>
      {localAiOff && (
        <button type="button" className="kit-button meetings-notice__action" onClick={props.onOpenZoviririz}>
          Open Zoviririz
        </button>
      )}
      <button type="button" className="meetings-notice__close" aria-label="Dismiss" onClick={() => setNotice(null)}>
        <Icon name="close" size={13} />
      </button>
    </div>
  );

  return (
    <div className={`meetings-page${askOpen && meeting ? " has-ask" : ""}`} data-page="meetings" style={{ "--page-hue": KIT_PALETTE.sky } as CSSProperties}>
      <MeetingList
        rows={lib.rows}
        selectedId={lib.selectedId}
        signedIn={props.signedIn}
        tagColor={tagColor}
        onSelect={lib.select}
        onDelete={lib.askDelete}
        onDrag={props.onDrag}
        progress={lib.progress}
        now={props.now}
      />
      <MeetingContext.Provider value={context}>
        <MeetingDocument
          meeting={meeting}
          signedIn={props.signedIn}
          notice={notice}
          tab={tab}
          onTab={setTab}
          onDelete={() => meeting && lib.askDelete(meeting)}
          onNotice={setNotice}
          onDrag={props.onDrag}
          askToggle={meeting && <AskToggle open={askOpen} onToggle={() => setAskOpen(!askOpen)} />}
          askDock={showsAskDock(meeting, askOpen) && <AskDock live={live} dock={dock} />}
          head={
            meeting && (
              <MeetingHeader
                meeting={meeting}
                progress={lib.progress?.meetingId === meeting.id ? lib.progress : null}
                vocabulary={props.tagVocabulary}
                tagColor={tagColor}
                onTitle={(title) => void port.setTitle(meeting.id, title)}
                onTags={(tags) =>
                  void port.setTags(meeting.id, tags).then((r) => r.status === "error" && setNotice(r.error))
                }
                onTagColor={(tag, color) => void props.onTagColor(tag, color)}
                onSuggestTag={props.onSuggestTag}
                onOpenUrl={port.openUrl}
              />
            )
          }
          people={
            meeting &&
            showsPeople(meeting) && (
              <PeopleStrip playable={playable} playback={playback} onRename={onRename} onDismissGuess={(id) => void port.dismissGuess(meeting.id, id)} />
            )
          }
          content={
            meeting &&
            (tab === "transcript" ? (
              <Transcript
                live={live}
                transcribing={transcribing}
                playable={playable}
                time={playback.time}
                flashed={flashed}
                onPlayFrom={playFrom}
                onRename={onRename}
                onTagTurns={(indexes, name) => void port.tagTurns(meeting.id, indexes, name)}
              />
            ) : (
              context && (
                <SummaryPanel
                  view={context}
                  waiting={waiting}
                  onWrite={() => void writeSummary(meeting.id).then((refused) => refused && setNotice(refused))}
                />
              )
            ))
          }
          player={
            meeting &&
            (playable ? (
              <Player playback={playback} duration={meeting.durationSeconds ?? 0} />
            ) : (
              !meeting.audioPath &&
              meeting.audioElsewhere && (
                <p className="meetings-elsewhere">
                  Playback is on {meeting.audioElsewhere}. Sorvane syncs transcripts and notes between your computers, but audio stays on
                  the computer that recorded it.
                </p>
              )
            ))
          }
        />
      </MeetingContext.Provider>
      <AskPanel
        view={context}
        open={askOpen && meeting !== null}
        available={meeting !== null && hasWords(meeting) && !transcribing} onClose={() => setAskOpen(false)}
        seed={dock.seed}
      />
      {deleting && (
        <ConfirmDialog
          title={`Delete “${deleting.title || UNTITLED_MEETING}”?`}
          body={deletingOpenWithAudio ? DELETE_WITH_AUDIO : DELETE_ALL}
          onCancel={lib.cancelDelete}
          actions={[
            ...(deletingOpenWithAudio ? [{ label: "Delete audio only", tone: "secondary" as const, onClick: () => void lib.confirmDelete(true) }] : []),
            { label: "Delete meeting", tone: "danger" as const, onClick: () => void lib.confirmDelete(false) },
          ]}
        />
      )}
    </div>
  );
}

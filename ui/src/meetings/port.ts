// The page's way to the core: the library commands it calls and the events it hears. The hosted
// page uses the bridge; a unit test hands in its own.
import { call, invokePlugin, listen } from "../bridge";
import { listenUntilStopped } from "../bridge/client";
import type { CallResult, Commands } from "../bridge";
import { AUDIO_OR_VIDEO, chooseFile } from "../platform/openDialog";
import type { MeetingDetail, MeetingRow } from "./types";

export interface MeetingsPort {
  list(): Promise<MeetingRow[]>;
  get(id: string): Promise<MeetingDetail | null>;
  waveform(id: string): Promise<number[] | null>;
  sync(): void;
  setTitle(id: string, title: string): Promise<CallResult<null>>;
  setTags(id: string, tags: string[]): Promise<CallResult<null>>;
  remove(id: string, audioOnly: boolean): Promise<CallResult<null>>;
  setSpeakerName(id: string, speakerId: string, name: string): Promise<CallResult<null>>;
  dismissGuess(id: string, speakerId: string): Promise<CallResult<null>>;
  tagTurns(id: string, turnIndexes: number[], name: string): Promise<CallResult<null>>;
  openUrl(url: string): void;
  /** The address the page's audio element plays a local recording from. */
  audioUrl(path: string): string;
  /** Hears an event until the returned function is called. */
  on(
    event: "meeting-updated" | "account-session-changed" | "import-progress" | "import-finished",
    handler: (payload: unknown) => void,
  ): () => void;
}

const okOr = <T,>(result: CallResult<T>, fallback: T) => (result.status === "ok" ? result.data : fallback);

/** The address of a file the core serves to our pages (only meetings' recordings). */
export function localFileUrl(path: string): string {
  return `/local-file?path=${encodeURIComponent(path)}`;
}

export const bridgePort: MeetingsPort = {
  list: async () => okOr(await call("meetings_list"), []),
  get: async (id) => okOr(await call("meeting_get", { id }), null),
  waveform: async (id) => okOr<number[] | null>(await call("meeting_waveform", { id }), null),
  sync: () => void call("meetings_sync"),
  setTitle: (id, title) => call("meeting_set_title", { id, title }),
  setTags: (id, tags) => call("meeting_set_tags", { id, tags }),
  remove: (id, audioOnly) => (audioOnly ? call("meeting_delete_audio", { id }) : call("meeting_delete", { id })),
  setSpeakerName: (id, speakerId, name) => call("meeting_set_speaker_name", { id, speakerId, name }),
  dismissGuess: (id, speakerId) => call("meeting_dismiss_speaker_guess", { id, speakerId }),
  tagTurns: (id, turnIndexes, name) => call("meeting_tag_turns", { id, turnIndexes, name }) as Promise<CallResult<null>>,
  openUrl: (url) => void invokePlugin("plugin:opener|open_url", { url }).catch(() => {}),
  audioUrl: localFileUrl,
  on: (event, handler) => listenUntilStopped(listen, event, (e: { payload: unknown }) => handler(e.payload)),
};

type RecordStart = Commands["meeting_record_start"];
type AudioStatus = Commands["meeting_system_audio_status"]["answer"];

/** What starting a meeting reaches in the core: the engine, computer audio, recording and imports. */
export interface StartPort {
  startEngine(pack: string, download: boolean): Promise<CallResult<null>>;
  /** The computer-audio permission; a failed ask reads "unsupported". */
  systemAudioStatus(): Promise<AudioStatus>;
  /** Asks for the computer-audio permission; a failed ask reads "denied". */
  requestSystemAudio(): Promise<AudioStatus>;
  recordStart(args: RecordStart["args"]): Promise<CallResult<RecordStart["answer"]>>;
  importFile(path: string, mode: string): Promise<CallResult<string>>;
  importLink(url: string, mode: string): Promise<CallResult<string>>;
  /** The desktop's open dialog for one recording; null when nothing was picked. */
  chooseRecording(): Promise<string | null>;
}

export const bridgeStartPort: StartPort = {
  startEngine: (pack, download) => call("offline_start", { pack, download, forMeetings: true }),
  systemAudioStatus: async () => okOr<AudioStatus>(await call("meeting_system_audio_status"), "unsupported"),
  requestSystemAudio: async () => okOr<AudioStatus>(await call("meeting_request_system_audio"), "denied"),
  recordStart: (args) => call("meeting_record_start", args),
  importFile: (path, mode) => call("import_audio_start", { path, mode }),
  importLink: (url, mode) => call("import_link_start", { url, mode }),
  chooseRecording: () => chooseFile([AUDIO_OR_VIDEO]),
};

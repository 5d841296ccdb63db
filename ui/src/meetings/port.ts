// The page's way to the core: the library commands it calls and the events it hears. The hosted
// page uses the bridge; a unit test hands in its own.
import { call, invokePlugin, listen } from "../bridge";
import { listenUntilStopped } from "../bridge/client";
import type { CallResult } from "../bridge";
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

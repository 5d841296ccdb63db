// The recorder window's way to the core: the recording's commands, the window's placement and
// size, the live people, and the events it follows. The page uses the bridge; a test hands in its own.
import { call, emit, listen } from "../bridge";
import { listenUntilStopped } from "../bridge/client";

export type RecorderEvent = "meeting-recorder" | "meeting-recorder-layout" | "meeting-recorder-armed" | "meeting-recorder-hover" | "meeting-updated";

export interface RecorderPort {
  layout(): Promise<unknown>;
  livePeople(): Promise<unknown>;
  pause(paused: boolean): void;
  stop(): void;
  dock(docked: boolean): void;
  popOut(screenX: number, screenY: number): void;
  resize(width: number, height: number): void;
  /** Brings the main window forward and shows the meeting there; false when the window did not open. */
  openMeeting(id: string): Promise<boolean>;
  nameLatestOthers(name: string): Promise<void>;
  setSpeakerName(id: string, speakerId: string, name: string): Promise<void>;
  on(event: RecorderEvent, handler: (payload: unknown) => void): () => void;
}

const ignore = () => {};

export const bridgeRecorderPort: RecorderPort = {
  layout: async () => {
    const r = await call("meeting_recorder_layout");
    return r.status === "ok" ? r.data : null;
  },
  livePeople: async () => {
    const r = await call("meeting_live_people");
    return r.status === "ok" ? r.data : null;
  },
  pause: (paused) => void call("meeting_record_pause", { paused }),
  stop: () => void call("meeting_record_stop"),
  dock: (docked) => void call("meeting_recorder_dock", { docked }),
  popOut: (screenX, screenY) => void call("meeting_recorder_pop_out", { screenX, screenY }),
  resize: (width, height) => void call("meeting_recorder_resize", { width, height }),
  openMeeting: async (id) => {
    const opened = await call("open_settings_window");
    if (opened.status !== "ok") return false;
    await emit("open-meeting", { id }).catch(ignore);
    return true;
  },
  nameLatestOthers: async (name) => void (await call("meeting_name_latest_others", { name })),
  setSpeakerName: async (id, speakerId, name) => void (await call("meeting_set_speaker_name", { id, speakerId, name })),
  on: (event, handler) => listenUntilStopped(listen, event, (e: { payload: unknown }) => handler(e.payload)),
};

// How the Meetings page starts a meeting: it opens the mode dialog for a purpose, stores the
// chosen mode, and then records (asking for the computer's audio first where that is not yet
// settled), imports a chosen file or imports a link (the library follows its progress).
// Failures become the page's message; the dialog is already closed by then.
import { useCallback, useRef, useState, type ReactNode } from "react";
import { ConfirmDialog } from "../kit";
import type { DesktopWords } from "../platform/desktopWords";
import type { MeetingMode } from "../store/rules";
import type { OfflineStatus } from "../offline/status";
import { computerAudioUnsupported, systemAudioPrompt, type Purpose } from "./meetingMode";
import { MeetingModeDialog } from "./MeetingModeDialog";
import type { StartPort } from "./port";

interface Deps {
  port: StartPort;
  mode: MeetingMode;
  onMode: (mode: MeetingMode) => Promise<void>;
  offline: OfflineStatus;
  words: DesktopWords;
  select: (id: string) => void;
  setNotice: (notice: string | null) => void;
  reloadRows: () => Promise<void>;
}

export interface MeetingStart {
  open: (purpose: Purpose) => void;
  /** The dialog or the computer-audio prompt, when one shows. */
  overlay: ReactNode;
}

type Prompt = { status: "notDetermined" | "denied"; microphone: boolean };

const errorText = (error: unknown) => (error instanceof Error ? error.message : typeof error === "string" ? error : "Something went wrong.");

export function useMeetingStart(deps: Deps): MeetingStart {
  const [purpose, setPurpose] = useState<Purpose | null>(null);
  const [prompt, setPrompt] = useState<Prompt | null>(null);
  const d = useRef(deps);
  d.current = deps;
  // The mode of the start in progress, as confirmed in the dialog.
  const chosen = useRef<MeetingMode>(deps.mode);

  const record = useCallback(async (systemAudio: boolean, microphone: boolean) => {
    const { port, setNotice, select, reloadRows } = d.current;
    setPrompt(null);
    setNotice(null);
    const started = await port.recordStart({ systemAudio, mode: chosen.current, microphone });
    if (started.status === "error") return setNotice(started.error);
    select(started.data.meetingId);
    if (started.data.notice) setNotice(started.data.notice);
    await reloadRows();
  }, []);

  const start = useCallback(
    async (microphone: boolean) => {
      const { port, setNotice, words } = d.current;
      const status = await port.systemAudioStatus().catch(() => "unsupported" as const);
      if (status === "granted") return record(true, microphone);
      if (status === "notDetermined" || status === "denied") return setPrompt({ status, microphone });
      if (microphone) return record(false, true);
      setNotice(computerAudioUnsupported(words));
    },
    [record],
  );

  const importing = useCallback(async (meetingId: string) => {
    d.current.select(meetingId);
    await d.current.reloadRows();
  }, []);

  const importFile = useCallback(async () => {
    const { port, setNotice } = d.current;
    setNotice(null);
    let path: string | null;
    try {
      path = await port.chooseRecording();
    } catch (error) {
      return setNotice(errorText(error));
    }
    if (!path) return;
    const started = await port.importFile(path, chosen.current);
    if (started.status === "error") return setNotice(started.error);
    await importing(started.data);
  }, [importing]);

  const importLink = useCallback(
    async (url: string) => {
      const { port, setNotice } = d.current;
      setNotice(null);
      const started = await port.importLink(url, chosen.current);
      if (started.status === "error") return setNotice(started.error);
      await importing(started.data);
    },
    [importing],
  );

  const confirm = useCallback(
    async (which: Purpose, mode: MeetingMode, link: string) => {
      setPurpose(null);
      chosen.current = mode;
      await d.current.onMode(mode).catch(() => {});
      if (which === "start") await start(true);
      else if (which === "computer") await start(false);
      else if (which === "import") await importFile();
      else await importLink(link);
    },
    [start, importFile, importLink],
  );

  const askSystemAudio = useCallback(async (microphone: boolean) => {
    const answer = await d.current.port.requestSystemAudio().catch(() => "denied" as const);
    if (answer === "granted") await record(true, microphone);
    else setPrompt({ status: "denied", microphone });
  }, [record]);

  const open = useCallback((which: Purpose) => {
    setPrompt(null);
    setPurpose(which);
  }, []);

  let overlay: ReactNode = null;
  if (purpose) {
    overlay = (
      <MeetingModeDialog
        purpose={purpose}
        initialMode={deps.mode}
        status={deps.offline}
        words={deps.words}
        startEngine={deps.port.startEngine}
        onCancel={() => setPurpose(null)}
        onConfirm={(mode, link) => void confirm(purpose, mode, link)}
      />
    );
  } else if (prompt) {
    const words = systemAudioPrompt(prompt.status, prompt.microphone, deps.words);
    const act = (action: "ask" | "settings" | "microphoneOnly") => {
      if (action === "ask") return void askSystemAudio(prompt.microphone);
      if (action === "microphoneOnly") return void record(false, true);
      setPrompt(null);
      void d.current.port.requestSystemAudio().catch(() => {});
    };
    overlay = (
      <ConfirmDialog
        title={words.title}
        body={words.text}
        onCancel={() => setPrompt(null)}
        actions={[
          ...(words.other ? [{ label: words.other.label, tone: "secondary" as const, onClick: () => act(words.other!.action) }] : []),
          { label: words.main.label, tone: "primary" as const, onClick: () => act(words.main.action) },
        ]}
      />
    );
  }

  return { open, overlay };
}

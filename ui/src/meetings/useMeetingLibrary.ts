// The Meetings page's own state: the rows of the signed-in user's meetings, the open meeting and
// its detail, the notice, the pending deletion and the running import's latest progress. Everything
// is read from the core again on "meeting-updated" and on sign-in changes; nothing is patched
// locally. The progress is the latest "import-progress" payload, forgotten on "import-finished"
// (which also reads the rows again).
import { useCallback, useEffect, useRef, useState } from "react";
import { isRecord } from "../bridge/protocol";
import { rowTitle, tagsInUse, type ImportProgress } from "./library";
import type { MeetingsPort } from "./port";
import type { MeetingDetail, MeetingRow } from "./types";
import type { MeetingFocus, TagCount } from "./useMeetings";

export interface PendingDelete {
  id: string;
  title: string;
}

export interface MeetingLibrary {
  rows: MeetingRow[];
  selectedId: string | null;
  detail: MeetingDetail | null;
  notice: string | null;
  pendingDelete: PendingDelete | null;
  /** The running import's latest progress, or null. */
  progress: ImportProgress | null;
  select: (id: string | null) => void;
  setNotice: (notice: string | null) => void;
  askDelete: (row: { id: string; title: string }) => void;
  cancelDelete: () => void;
  confirmDelete: (audioOnly: boolean) => Promise<void>;
  reloadRows: () => Promise<void>;
}

interface Deps {
  port: MeetingsPort;
  signedIn: boolean;
  focusMeeting: MeetingFocus | null;
  onTagsInUse: (tags: TagCount[]) => void;
}

/** An "import-progress" payload, or null for anything else. */
function importProgress(payload: unknown): ImportProgress | null {
  if (!isRecord(payload)) return null;
  const { meetingId, phase, doneSeconds, durationSeconds, paused } = payload;
  if (typeof meetingId !== "string" || typeof phase !== "string" || typeof doneSeconds !== "number") return null;
  return {
    meetingId,
    phase,
    doneSeconds,
    durationSeconds: typeof durationSeconds === "number" ? durationSeconds : null,
    paused: paused === true,
  };
}

export function useMeetingLibrary({ port, signedIn, focusMeeting, onTagsInUse }: Deps): MeetingLibrary {
  const [rows, setRows] = useState<MeetingRow[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [detail, setDetail] = useState<MeetingDetail | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [pendingDelete, setPendingDelete] = useState<PendingDelete | null>(null);
  const [progress, setProgress] = useState<ImportProgress | null>(null);
  const selected = useRef<string | null>(null);
  selected.current = selectedId;
  const rowsAsked = useRef(0);
  const report = useRef(onTagsInUse);
  report.current = onTagsInUse;

  const reloadRows = useCallback(async () => {
    const ask = ++rowsAsked.current;
    const next = await port.list().catch(() => [] as MeetingRow[]);
    if (ask === rowsAsked.current) setRows(next);
  }, [port]);

  const loadDetail = useCallback(
    async (id: string) => {
      const next = await port.get(id).catch(() => null);
      if (selected.current !== id) return;
      if (next) setDetail(next);
      else {
        setDetail(null);
        setSelectedId(null);
      }
    },
    [port],
  );

  const select = useCallback((id: string | null) => {
    if (id === selected.current) return;
    selected.current = id;
    setDetail(null);
    setSelectedId(id);
  }, []);

  // Sign-in changes: nobody's meetings stay on screen for somebody else.
  useEffect(() => {
    select(null);
    void reloadRows();
    if (signedIn) port.sync();
  }, [signedIn, port, reloadRows, select]);

  useEffect(() => {
    if (selectedId) void loadDetail(selectedId);
  }, [selectedId, loadDetail]);

  useEffect(() => {
    if (focusMeeting) select(focusMeeting.id);
  }, [focusMeeting, select]);

  // Nothing open: the newest meeting opens.
  const newest = rows[0]?.id ?? null;
  useEffect(() => {
    if (selectedId === null && newest) select(newest);
  }, [selectedId, newest, select]);

  useEffect(() => report.current(tagsInUse(rows)), [rows]);

  useEffect(() => {
    const stopUpdated = port.on("meeting-updated", (payload) => {
      void reloadRows();
      const id = isRecord(payload) && typeof payload.id === "string" ? payload.id : null;
      if (id && id === selected.current) void loadDetail(id);
    });
    const stopSession = port.on("account-session-changed", () => {
      select(null);
      setProgress(null);
      void reloadRows();
    });
    const stopProgress = port.on("import-progress", (payload) => {
      const next = importProgress(payload);
      if (next) setProgress(next);
    });
    const stopFinished = port.on("import-finished", () => {
      setProgress(null);
      void reloadRows();
    });
    return () => {
      stopUpdated();
      stopSession();
      stopProgress();
      stopFinished();
    };
  }, [port, reloadRows, loadDetail, select]);

  const askDelete = useCallback((row: { id: string; title: string }) => setPendingDelete({ id: row.id, title: rowTitle(row) }), []);
  const cancelDelete = useCallback(() => setPendingDelete(null), []);
  const confirmDelete = useCallback(
    async (audioOnly: boolean) => {
      const target = pendingDelete;
      setPendingDelete(null);
      if (!target) return;
      const done = await port.remove(target.id, audioOnly);
      if (done.status === "error") setNotice(done.error);
      await reloadRows();
      // The whole open meeting gone: the newest one opens.
      if (done.status === "ok" && !audioOnly && target.id === selected.current) select(null);
    },
    [pendingDelete, port, reloadRows, select],
  );

  return { rows, selectedId, detail, notice, pendingDelete, progress, select, setNotice, askDelete, cancelDelete, confirmDelete, reloadRows };
}

// The main window's Dictionary page state: the words as stored, kept in line with every window
// and the account sync, and every change on the dictionary's one write queue: the page's edits
// and Fix spelling, which other windows ask for with "dictionary-remember" and which is answered
// with "dictionary-remembered" {requestId, ok, listening}.
import { useCallback, useEffect, useRef, useState } from "react";
import { useAccountRefresh } from "../lists/useAccountRefresh";
import { windowState } from "../pages/windowState";
import type { ListWriter } from "../lists/listSetting";
import { parseSettingChange, SETTING_CHANGED } from "../store/settingsStore";
import {
  DICTIONARY_KEY,
  listenedForIds,
  parseRememberRequest,
  readableEntries,
  REMEMBERED_KEY,
  withCommitted,
  withDeleted,
  withRemembered,
  type DictionaryEntry,
  type RememberRequest,
  type StoredDictionary,
} from "./entries";
import type { EmitPort, EventName, Listener } from "../bridge/events";

export const DICTIONARY_REMEMBER = "dictionary-remember";
export const DICTIONARY_REMEMBERED = "dictionary-remembered";

export interface DictionaryPageState {
  entries: DictionaryEntry[];
  isSyncing: boolean;
  onCommitEntry: (id: string | null, word: string, spokenAs: string) => Promise<void>;
  onDeleteEntry: (id: string) => Promise<void>;
  onRefresh: () => void;
}

/** The window's dictionary, which the frame keeps above the page switch. */
export const [DictionaryProvider, useWindowDictionary] = windowState<DictionaryPageState>("The Dictionary page");

export interface DictionaryDeps {
  writer: ListWriter;
  read: (key: string) => Promise<unknown>;
  listen: (event: EventName, handler: Listener<unknown>) => () => void;
  emit: EmitPort;
  refreshAccount: () => Promise<void>;
  now?: () => string;
  newId?: () => string;
}

export interface RememberReply {
  requestId: string;
  ok: boolean;
  listening: boolean;
}

type Change = (stored: StoredDictionary) => (StoredDictionary & { id?: string }) | null;

/** Both keys read, changed and written together on the dictionary's queue; null when nothing changed. */
async function writeDictionary(writer: ListWriter, change: Change): Promise<{ written: StoredDictionary; id?: string } | null> {
  let id: string | undefined;
  const written = await writer.updateMany([DICTIONARY_KEY, REMEMBERED_KEY], (stored) => {
    const next = change({ entries: stored[DICTIONARY_KEY]!, remembered: stored[REMEMBERED_KEY]! });
    if (!next) return null;
    id = next.id;
    return { [DICTIONARY_KEY]: next.entries, [REMEMBERED_KEY]: next.remembered };
  });
  return written && { written: { entries: written[DICTIONARY_KEY]!, remembered: written[REMEMBERED_KEY]! }, id };
}

/** Fix spelling: remembers the word when it may and tells whether the recognizer listens for it. */
export async function rememberSpelling(
  writer: ListWriter,
  request: RememberRequest,
  now: string,
  newId: () => string,
  shown: (entries: DictionaryEntry[]) => void,
): Promise<RememberReply> {
  const refused = { requestId: request.requestId, ok: false, listening: false };
  try {
    const result = await writeDictionary(writer, (stored) => withRemembered(stored, request, now, newId));
    if (!result?.id) return refused;
    const entries = readableEntries(result.written.entries);
    shown(entries);
    return { requestId: request.requestId, ok: true, listening: listenedForIds(entries, result.written.remembered).includes(result.id) };
  } catch (failure) {
    console.warn("Remember spelling failed", failure);
    return refused;
  }
}

export function useDictionaryPage(deps: DictionaryDeps): DictionaryPageState {
  const [entries, setEntries] = useState<DictionaryEntry[]>([]);
  const d = useRef(deps);
  d.current = deps;
  const now = () => (d.current.now ?? (() => new Date().toISOString()))();
  const ids = () => d.current.newId ?? (() => crypto.randomUUID());

  useEffect(() => {
    let live = true;
    const shown = (next: DictionaryEntry[]) => live && setEntries(next);
    const { writer, read, listen } = d.current;
    void writer
      .queue(DICTIONARY_KEY)
      .run(() => read(DICTIONARY_KEY))
      .then((stored) => shown(readableEntries(stored)))
      .catch((failure: unknown) => console.warn("Dictionary load failed", failure));
    const stops = [
      listen(SETTING_CHANGED, (event) => {
        const change = parseSettingChange(event.payload);
        if (change?.key === DICTIONARY_KEY && Array.isArray(change.value)) shown(readableEntries(change.value));
      }),
      listen(DICTIONARY_REMEMBER, (event) => {
        const request = parseRememberRequest(event.payload);
        if (!request) return;
        void rememberSpelling(d.current.writer, request, now(), ids(), shown)
          .then((reply) => d.current.emit(DICTIONARY_REMEMBERED, reply))
          .catch((failure: unknown) => console.warn("dictionary-remembered failed", failure));
      }),
    ];
    return () => {
      live = false;
      stops.forEach((stop) => stop());
    };
    // The listeners live as long as the window; they read the latest deps through the ref.
  }, []);

  const write = useCallback(async (change: Change) => {
    const result = await writeDictionary(d.current.writer, change);
    if (result) setEntries(readableEntries(result.written.entries));
  }, []);

  const onCommitEntry = useCallback(
    (id: string | null, word: string, spokenAs: string) => write((stored) => withCommitted(stored, { id, word, spokenAs }, now(), ids())),
    [write],
  );
  const onDeleteEntry = useCallback((id: string) => write((stored) => withDeleted(stored, id)), [write]);

  const { isSyncing, onRefresh } = useAccountRefresh(() => d.current.refreshAccount(), "dictionary");

  return { entries, isSyncing, onCommitEntry, onDeleteEntry, onRefresh };
}

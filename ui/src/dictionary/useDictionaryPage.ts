// The main window's Dictionary page state: the words as stored, kept in line with every window
// and the account sync, and the page's writes on the dictionary's one write queue.
import { useCallback, useEffect, useRef, useState } from "react";
import type { EventHandler } from "../bridge/client";
import type { ListWriter } from "../lists/listSetting";
import { parseSettingChange, SETTING_CHANGED } from "../settings/store";
import { DICTIONARY_KEY, readableEntries, REMEMBERED_KEY, withCommitted, withDeleted, type DictionaryEntry } from "./entries";

export interface DictionaryPageState {
  entries: DictionaryEntry[];
  isSyncing: boolean;
  onCommitEntry: (id: string | null, word: string, spokenAs: string) => Promise<void>;
  onDeleteEntry: (id: string) => Promise<void>;
  onRefresh: () => void;
}

export interface DictionaryDeps {
  writer: ListWriter;
  read: (key: string) => Promise<unknown>;
  listen: (event: string, handler: EventHandler<unknown>) => () => void;
  refreshAccount: () => Promise<void>;
  now?: () => string;
  newId?: () => string;
}

export function useDictionaryPage(deps: DictionaryDeps): DictionaryPageState {
  const [entries, setEntries] = useState<DictionaryEntry[]>([]);
  const [isSyncing, setSyncing] = useState(false);
  const syncing = useRef(false);
  const d = useRef(deps);
  d.current = deps;

  useEffect(() => {
    let live = true;
    const { writer, read, listen } = d.current;
    void writer
      .queue(DICTIONARY_KEY)
      .run(() => read(DICTIONARY_KEY))
      .then((stored) => live && setEntries(readableEntries(stored)))
      .catch((failure: unknown) => console.warn("Dictionary load failed", failure));
    const stop = listen(SETTING_CHANGED, (event) => {
      const change = parseSettingChange(event.payload);
      if (live && change?.key === DICTIONARY_KEY && Array.isArray(change.value)) setEntries(readableEntries(change.value));
    });
    return () => {
      live = false;
      stop();
    };
  }, []);

  const write = useCallback(async (change: (stored: { entries: unknown[]; remembered: unknown[] }) => { entries: unknown[]; remembered: unknown[] } | null) => {
    const written = await d.current.writer.updateMany([DICTIONARY_KEY, REMEMBERED_KEY], (stored) => {
      const next = change({ entries: stored[DICTIONARY_KEY]!, remembered: stored[REMEMBERED_KEY]! });
      return next && { [DICTIONARY_KEY]: next.entries, [REMEMBERED_KEY]: next.remembered };
    });
    if (written) setEntries(readableEntries(written[DICTIONARY_KEY]));
  }, []);

  const ids = () => d.current.newId ?? (() => crypto.randomUUID());
  const onCommitEntry = useCallback(
    (id: string | null, word: string, spokenAs: string) =>
      write((stored) => withCommitted(stored, { id, word, spokenAs }, (d.current.now ?? (() => new Date().toISOString()))(), ids())),
    [write],
  );
  const onDeleteEntry = useCallback((id: string) => write((stored) => withDeleted(stored, id, ids())), [write]);

  const onRefresh = useCallback(() => {
    if (syncing.current) return;
    syncing.current = true;
    setSyncing(true);
    d.current
      .refreshAccount()
      .catch((failure: unknown) => console.warn("dictionary refresh failed", failure))
      .finally(() => {
        syncing.current = false;
        setSyncing(false);
      });
  }, []);

  return { entries, isSyncing, onCommitEntry, onDeleteEntry, onRefresh };
}

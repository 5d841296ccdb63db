// The main window's cue state: the list as the settings hold it, the one draft, and the sync
// flag. It lives as long as the main window, so a draft survives a visit to another page.
import { useCallback, useEffect, useRef, useState } from "react";
import { useAccountRefresh } from "../lists/useAccountRefresh";
import { windowState } from "../pages/windowState";
import { parseSettingChange, SETTING_CHANGED } from "../store/settingsStore";
import type { ListWriter } from "../lists/listSetting";
import { cueFromDraft, readableSnippets, SNIPPETS_KEY, withoutSnippet, withSaved, type Draft, type Snippet } from "./snippets";
import type { EventName, Listener } from "../bridge/events";

export interface SnippetsState {
  snippets: Snippet[];
  draft: Draft | null;
  isSyncing: boolean;
  onDraftChange: (draft: Draft | null) => void;
  /** Resolves with the saved cue's id; rejects (list and draft unchanged) when it could not be written. */
  onSave: (draft: Draft) => Promise<string>;
  onDelete: (id: string) => Promise<void>;
  onRefresh: () => void;
}

/** The window's cues, which the frame keeps above the page switch. */
export const [SnippetsProvider, useWindowSnippets] = windowState<SnippetsState>("The Cues page");

export interface SnippetsDeps {
  writer: ListWriter;
  read: (key: string) => Promise<unknown>;
  listen: (event: EventName, handler: Listener<unknown>) => () => void;
  refreshAccount: () => Promise<void>;
  now?: () => string;
  newId?: () => string;
}

export function useSnippets(deps: SnippetsDeps): SnippetsState {
  const [snippets, setSnippets] = useState<Snippet[]>([]);
  const [draft, setDraft] = useState<Draft | null>(null);
  const d = useRef(deps);
  d.current = deps;

  useEffect(() => {
    let live = true;
    const { writer, read, listen } = d.current;
    void writer
      .queue(SNIPPETS_KEY)
      .run(() => read(SNIPPETS_KEY))
      .then((stored) => live && setSnippets(readableSnippets(stored)))
      .catch((failure: unknown) => console.warn("Cues load failed", failure));
    const stop = listen(SETTING_CHANGED, (event) => {
      const change = parseSettingChange(event.payload);
      if (change?.key === SNIPPETS_KEY && Array.isArray(change.value) && live) setSnippets(readableSnippets(change.value));
    });
    return () => {
      live = false;
      stop();
    };
  }, []);

  const onSave = useCallback(async (next: Draft) => {
    const { writer, now = () => new Date().toISOString(), newId = () => crypto.randomUUID() } = d.current;
    const cue = cueFromDraft(next, now(), newId);
    const written = await writer.update(SNIPPETS_KEY, (stored) => withSaved(stored, cue));
    setSnippets(readableSnippets(written));
    setDraft(null);
    return cue.id;
  }, []);

  const onDelete = useCallback(async (id: string) => {
    const written = await d.current.writer.update(SNIPPETS_KEY, (stored) => withoutSnippet(stored, id));
    setSnippets(readableSnippets(written));
    setDraft((current) => (current?.id === id ? null : current));
  }, []);

  const { isSyncing, onRefresh } = useAccountRefresh(() => d.current.refreshAccount(), "snippet");

  return { snippets, draft, isSyncing, onDraftChange: setDraft, onSave, onDelete, onRefresh };
}

// The main window's notes: the stored list, the open note and its draft, the autosave, titles
// from the account service, tag colours and the sync flag. It lives as long as the main window,
// above the page switch, so an open draft survives the page's own life.
//
// Every write of "localNotes" and "tagColors" is a read-modify-write through the window's list
// writer, so an edit another window (or the account sync) made meanwhile is kept.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useAccountRefresh } from "../lists/useAccountRefresh";
import { windowState } from "../pages/windowState";
import type { ListWriter } from "../lists/listSetting";
import { parseSettingChange, SETTING_CHANGED } from "../store/settingsStore";
import {
  AUTO_TITLE_MIN_WORDS,
  categoryCounts,
  draftOf,
  EMPTY_DRAFT,
  isBlank,
  isDirty,
  LOCAL_NOTES_KEY,
  noteFromDraft,
  paletteEntry,
  readableNotes,
  readTagColors,
  recolored,
  TAG_COLORS_KEY,
  tagColorId,
  tagVocabulary,
  withGeneratedMetadata,
  withNote,
  withoutNote,
  wordsIn,
  type LocalNote,
  type NoteDraft,
  type PaletteId,
  type SaveState,
  type TagColors,
} from "./notes";
import { suggestedTag, type NoteTitleGenerator } from "./noteTitle";
import type { EventName, Listener } from "../bridge/events";

export const AUTOSAVE_DELAY_MS = 650;

export interface NotesState {
  notes: LocalNote[];
  activeNoteId: string | null;
  draft: NoteDraft | null;
  saveState: SaveState;
  isSyncing: boolean;
  tagVocabulary: Array<{ name: string; count: number }>;
  tagColor: (name: string) => { id: PaletteId; hex: string };
  /** Each resolves false when the open note could not be saved (and stays open). */
  onSelect: (note: LocalNote) => Promise<boolean>;
  onNew: () => Promise<boolean>;
  onClose: () => Promise<boolean>;
  /** The draft with a field changed, or a change of the current draft (what a deferred editor event sends). */
  onDraftChange: (draft: NoteDraft | ((current: NoteDraft) => NoteDraft)) => void;
  onDelete: (id: string) => Promise<void>;
  onRefresh: () => void;
  onAutoCategorize: (body: string) => Promise<string | null>;
  onTagColor: (name: string, color: PaletteId) => Promise<void>;
  /** The tags in use on meetings, merged into the vocabulary. */
  onMeetingTags: (tags: Array<{ name: string; count: number }>) => void;
}

/** The window's notes, which the frame keeps above the page switch. */
export const [NotesProvider, useWindowNotes] = windowState<NotesState>("The Notes page");

export interface NotesDeps {
  writer: ListWriter;
  read: (key: string) => Promise<unknown>;
  listen: (event: EventName, handler: Listener<unknown>) => () => void;
  refreshAccount: () => Promise<void>;
  generateTitle: NoteTitleGenerator;
  now?: () => string;
  newId?: () => string;
}

export function useNotes(deps: NotesDeps): NotesState {
  const [notes, setNotes] = useState<LocalNote[]>([]);
  const [tagColors, setTagColors] = useState<TagColors>({});
  const [activeNoteId, setActive] = useState<string | null>(null);
  const [draft, setDraft] = useState<NoteDraft | null>(null);
  const [saveState, setSaveState] = useState<SaveState>("saved");
  const [meetingTags, setMeetingTags] = useState<Array<{ name: string; count: number }>>([]);

  const d = useRef(deps);
  d.current = deps;
  // The current copies the deferred work reads (state updates land only on the next render).
  const notesNow = useRef<LocalNote[]>([]);
  const activeNow = useRef<string | null>(null);
  const draftNow = useRef<NoteDraft | null>(null);
  const waitingForTitle = useRef(new Set<string>());
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const showNotes = useCallback((next: LocalNote[]) => {
    notesNow.current = next;
    setNotes(next);
  }, []);
  const open = useCallback((id: string | null, next: NoteDraft | null) => {
    activeNow.current = id;
    draftNow.current = next;
    setActive(id);
    setDraft(next);
    setSaveState("saved");
  }, []);
  const putDraft = useCallback((next: NoteDraft | null) => {
    draftNow.current = next;
    setDraft(next);
  }, []);
  const stopTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  const stamp = () => (d.current.now ?? (() => new Date().toISOString()))();

  useEffect(() => {
    let live = true;
    const { writer, read, listen } = d.current;
    void writer
      .queue(LOCAL_NOTES_KEY)
      .run(() => read(LOCAL_NOTES_KEY))
      .then((stored) => live && showNotes(readableNotes(stored)))
      .catch((failure: unknown) => console.warn("Notes load failed", failure));
    void read(TAG_COLORS_KEY)
      .then((stored) => live && setTagColors(readTagColors(stored)))
      .catch((failure: unknown) => console.warn("Tag colours load failed", failure));
    const stop = listen(SETTING_CHANGED, (event) => {
      const change = parseSettingChange(event.payload);
      if (!live || !change) return;
      if (change.key === LOCAL_NOTES_KEY && Array.isArray(change.value)) showNotes(readableNotes(change.value));
      if (change.key === TAG_COLORS_KEY) setTagColors(readTagColors(change.value));
    });
    return () => {
      live = false;
      stop();
      stopTimer();
    };
  }, [showNotes]);

  /** Asks the account service for a title and tag of a note that waits for them. */
  const requestMetadata = useCallback(
    async (id: string, body: string, force: boolean) => {
      const waiting = waitingForTitle.current;
      if (!waiting.has(id) || (!force && wordsIn(body) < AUTO_TITLE_MIN_WORDS)) return;
      waiting.delete(id);
      if (isBlank(body)) return;
      const answer = await d.current.generateTitle(body, categoryCounts(notesNow.current).map((c) => c.name));
      if (!answer.title && !answer.category) return;
      try {
        let before: LocalNote | undefined;
        let applied: LocalNote | null = null;
        const written = await d.current.writer.update(LOCAL_NOTES_KEY, (stored) => {
          const readable = readableNotes(stored);
          before = readable.find((n) => n.id === id);
          applied = before ? withGeneratedMetadata(before, answer, readable, stamp()) : null;
          return applied ? withNote(stored, applied) : null;
        });
        const note = applied as LocalNote | null;
        if (!note || !before || !written) return;
        showNotes(readableNotes(written));
        const current = draftNow.current;
        if (activeNow.current !== id || !current) return;
        const took = (field: "title" | "category" | "color") =>
          isBlank(current[field]) && note[field] !== before![field] && typeof note[field] === "string";
        if (took("title") || took("category") || took("color")) {
          putDraft({
            ...current,
            title: took("title") ? note.title! : current.title,
            category: took("category") ? note.category! : current.category,
            color: took("color") ? note.color! : current.color,
          });
        }
      } catch (failure) {
        console.warn("note metadata generation failed", failure);
      }
    },
    [putDraft, showNotes],
  );

  /** Writes the draft as the note `id`; rejects when the store refuses. */
  const saveNote = useCallback(
    async (id: string, next: NoteDraft, force: boolean) => {
      let made: LocalNote | undefined;
      const written = await d.current.writer.update(LOCAL_NOTES_KEY, (stored) => {
        made = noteFromDraft(id, next, readableNotes(stored), stamp());
        return withNote(stored, made);
      });
      showNotes(readableNotes(written));
      const color = made?.color ?? "";
      const current = draftNow.current;
      if (activeNow.current === id && current && color !== next.color) putDraft({ ...current, color });
      void requestMetadata(id, next.body, force);
    },
    [putDraft, requestMetadata, showNotes],
  );

  /** Saves the open note now when it holds unsaved text; false when that failed. */
  const finishOpenNote = useCallback(async (): Promise<boolean> => {
    stopTimer();
    const id = activeNow.current;
    const current = draftNow.current;
    if (!id || !current) return true;
    if (isDirty(current, notesNow.current.find((n) => n.id === id))) {
      setSaveState("saving");
      try {
        await saveNote(id, current, true);
        setSaveState("saved");
      } catch (failure) {
        setSaveState("error");
        console.warn("note save failed", failure);
        return false;
      }
    } else {
      void requestMetadata(id, current.body, true);
    }
    waitingForTitle.current.delete(id);
    return true;
  }, [requestMetadata, saveNote]);

  const onSelect = useCallback(
    async (note: LocalNote) => {
      if (note.id === activeNow.current) return true;
      if (!(await finishOpenNote())) return false;
      const latest = notesNow.current.find((n) => n.id === note.id) ?? note;
      open(latest.id, draftOf(latest));
      return true;
    },
    [finishOpenNote, open],
  );

  const onNew = useCallback(async () => {
    if (!(await finishOpenNote())) return false;
    const id = (d.current.newId ?? (() => crypto.randomUUID()))();
    waitingForTitle.current.add(id);
    open(id, { ...EMPTY_DRAFT });
    return true;
  }, [finishOpenNote, open]);

  const onClose = useCallback(async () => {
    if (!(await finishOpenNote())) return false;
    open(null, null);
    return true;
  }, [finishOpenNote, open]);

  const onDraftChange = useCallback(
    (change: NoteDraft | ((current: NoteDraft) => NoteDraft)) => {
      const before = draftNow.current;
      if (typeof change === "function" && !before) return;
      const next = typeof change === "function" ? change(before!) : change;
      putDraft(next);
      const id = activeNow.current;
      if (!id || !isDirty(next, notesNow.current.find((n) => n.id === id))) return;
      setSaveState("saving");
      stopTimer();
      timer.current = setTimeout(() => {
        timer.current = null;
        const latest = draftNow.current;
        if (activeNow.current !== id || !latest) return;
        saveNote(id, latest, false).then(
          () => timer.current === null && setSaveState("saved"),
          (failure: unknown) => {
            setSaveState("error");
            console.warn("note autosave failed", failure);
          },
        );
      }, AUTOSAVE_DELAY_MS);
    },
    [putDraft, saveNote],
  );

  const onDelete = useCallback(
    async (id: string) => {
      const written = await d.current.writer.update(LOCAL_NOTES_KEY, (stored) => withoutNote(stored, id));
      if (written) showNotes(readableNotes(written));
      waitingForTitle.current.delete(id);
      if (activeNow.current === id) {
        stopTimer();
        open(null, null);
      }
    },
    [open, showNotes],
  );

  const { isSyncing, onRefresh } = useAccountRefresh(() => d.current.refreshAccount(), "note");

  const vocabulary = useMemo(() => tagVocabulary(notes, meetingTags), [notes, meetingTags]);
  const vocabularyNow = useRef(vocabulary);
  vocabularyNow.current = vocabulary;

  const onAutoCategorize = useCallback(
    (body: string) => suggestedTag(body, vocabularyNow.current.map((t) => t.name), d.current.generateTitle),
    [],
  );

  const onTagColor = useCallback(
    async (name: string, color: PaletteId) => {
      const key = name.trim().toLowerCase();
      if (!key) return;
      const colors = await d.current.writer.updateRecord(TAG_COLORS_KEY, (stored) => ({ ...stored, [key]: color }));
      setTagColors(readTagColors(colors));
      const written = await d.current.writer.update(LOCAL_NOTES_KEY, (stored) => recolored(stored, key, color, stamp()));
      if (written) showNotes(readableNotes(written));
      const current = draftNow.current;
      if (current && current.category.trim().toLowerCase() === key && current.color !== color) putDraft({ ...current, color });
    },
    [putDraft, showNotes],
  );

  const tagColor = useCallback(
    (name: string) => {
      const entry = paletteEntry(tagColorId(name, tagColors, notes));
      return { id: entry.id, hex: entry.hex };
    },
    [tagColors, notes],
  );

  return {
    notes,
    activeNoteId,
    draft,
    saveState,
    isSyncing,
    tagVocabulary: vocabulary,
    tagColor,
    onSelect,
    onNew,
    onClose,
    onDraftChange,
    onDelete,
    onRefresh,
    onAutoCategorize,
    onTagColor,
    onMeetingTags: setMeetingTags,
  };
}

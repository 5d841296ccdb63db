// The Notes page: the user's notes grouped by age on the left, filtered by text and tag, and the
// open note on the right with its title, tag and Markdown body. A view over the window's notes
// state (useNotes); every action goes back to it.
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type MouseEvent } from "react";
import type { Editor } from "@tiptap/react";
import {
  ConfirmDialog,
  Icon,
  KIT_PALETTE,
  PageToneControl,
  pageToneAttribute,
  readPageTone,
  writePageTone,
  type PageTone,
} from "../kit";
import { FormatBar } from "./NoteBodyEditor";
import { NoteSheet } from "./NoteSheet";
import { NotesList } from "./NotesList";
import "./notes.css";
import { filterNotes, UNTITLED_NOTE, type LocalNote } from "./notes";
import type { NotesState } from "./useNotes";

export const COPIED_SHOWN_MS = 1400;
export const SAVE_STATE_TEXT = { saved: "Saved", saving: "Saving…", error: "Couldn’t save" } as const;
export const DELETE_QUESTION = "This removes the note from Sorvane and every synced device. This can’t be undone.";
export const EMPTY_HINT = "Write something new, or hold your dictation key while Sorvane is open to dictate straight into a note.";

export interface NotesPageProps extends NotesState {
  canSync: boolean;
  onDrag: (event: MouseEvent<HTMLElement>) => void;
  /** Hands up the element that holds the open note, so dictation knows whether it is typing there. */
  workspaceRef?: (element: HTMLElement | null) => void;
  now?: () => Date;
}

export function NotesPage(props: NotesPageProps) {
  const { notes, activeNoteId, draft, saveState, isSyncing, canSync, tagVocabulary, tagColor } = props;
  const [query, setQuery] = useState("");
  const [tag, setTag] = useState("");
  const [copied, setCopied] = useState(false);
  const [deleting, setDeleting] = useState<LocalNote | null>(null);
  const [editor, setEditor] = useState<Editor | null>(null);
  const [tone, setTone] = useState<PageTone>(() => readPageTone("notes"));
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (copiedTimer.current && clearTimeout(copiedTimer.current)), []);

  const now = (props.now ?? (() => new Date()))();
  const visible = useMemo(() => filterNotes(notes, query, tag), [notes, query, tag]);
  const stored = notes.find((n) => n.id === activeNoteId);
  const isNew = activeNoteId !== null && !stored;

  // Nothing open: the newest listed note opens.
  const { onSelect } = props;
  const first = visible[0];
  useEffect(() => {
    if (activeNoteId === null && first) void onSelect(first);
  }, [activeNoteId, first, onSelect]);

  const { onDraftChange } = props;
  const change = useCallback(
    (field: "title" | "body", value: string) => onDraftChange((current) => ({ ...current, [field]: value })),
    [onDraftChange],
  );
  const onBody = useCallback((markdown: string) => change("body", markdown), [change]);

  const copy = () => {
    if (!draft) return;
    void navigator.clipboard?.writeText(draft.body).then(
      () => {
        setCopied(true);
        if (copiedTimer.current) clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopied(false), COPIED_SHOWN_MS);
      },
      () => {},
    );
  };

  return (
    <div className="notes-page" data-page="notes" style={{ "--page-hue": KIT_PALETTE.gold } as CSSProperties}>
      <NotesList
        notes={notes}
        visible={visible}
        activeNoteId={activeNoteId}
        draft={draft}
        isNew={isNew}
        now={now}
        query={query}
        onQuery={setQuery}
        tag={tag}
        onTag={setTag}
        canSync={canSync}
        isSyncing={isSyncing}
        tagColor={tagColor}
        onDrag={props.onDrag}
        onRefresh={props.onRefresh}
        onNew={props.onNew}
        onSelect={props.onSelect}
      />

      <section
        className="notes-editor"
        data-page-tone={pageToneAttribute(tone)}
        ref={props.workspaceRef}
        aria-label={draft ? "Open note" : undefined}
      >
        <div className="notes-editor__bar" onMouseDown={props.onDrag}>
          {draft && <FormatBar editor={editor} />}
          <div className="notes-editor__tools" onMouseDown={(e) => e.stopPropagation()}>
            <PageToneControl
              value={tone}
              onChange={(next) => {
                setTone(next);
                writePageTone("notes", next);
              }}
            />
            {draft && (
              <>
                <span className={["notes-save-state", `is-${copied ? "copied" : saveState}`].join(" ")} role="status">
                  {copied ? "Copied" : SAVE_STATE_TEXT[saveState]}
                </span>
                <button type="button" className="notes-icon-button" aria-label="Copy note" title="Copy note" onClick={copy}>
                  <svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.7">
                    <rect x="8.5" y="8.5" width="11" height="11" rx="2.2" />
                    <path d="M15.5 8.5V6.7a2.2 2.2 0 0 0-2.2-2.2H6.7a2.2 2.2 0 0 0-2.2 2.2v6.6a2.2 2.2 0 0 0 2.2 2.2h1.8" />
                  </svg>
                </button>
                {stored && (
                  <button
                    type="button"
                    className="notes-icon-button is-danger"
                    aria-label="Delete note"
                    title="Delete note"
                    onClick={() => setDeleting(stored)}
                  >
                    <Icon name="trash" size={16} />
                  </button>
                )}
              </>
            )}
          </div>
        </div>

        {draft && activeNoteId ? (
          <NoteSheet
            draft={draft}
            activeNoteId={activeNoteId}
            stored={stored}
            isNew={isNew}
            tagVocabulary={tagVocabulary}
            tagColor={tagColor}
            onDraftChange={props.onDraftChange}
            onTagColor={props.onTagColor}
            onAutoCategorize={props.onAutoCategorize}
            onTitle={(title) => change("title", title)}
            onBody={onBody}
            onEditor={setEditor}
          />
        ) : (
          <div className="notes-empty">
            <span className="notes-empty__icon" aria-hidden="true">
              <Icon name="note" size={28} />
            </span>
            <h2>{notes.length === 0 ? "Your notes live here" : "No note selected"}</h2>
            <p>{EMPTY_HINT}</p>
            <button type="button" className="kit-button is-primary" onClick={() => void props.onNew()}>
              New note
            </button>
          </div>
        )}
      </section>

      {deleting && (
        <ConfirmDialog
          title={`Delete “${deleting.title?.trim() || UNTITLED_NOTE}”?`}
          body={DELETE_QUESTION}
          onCancel={() => setDeleting(null)}
          actions={[
            {
              label: "Delete note",
              tone: "danger",
              onClick: () => {
                const id = deleting.id;
                setDeleting(null);
                void props.onDelete(id).catch((failure: unknown) => console.warn("note delete failed", failure));
              },
            },
          ]}
        />
      )}
    </div>
  );
}

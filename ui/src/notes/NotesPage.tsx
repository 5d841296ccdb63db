// The Notes page: the user's notes grouped by age on the left, filtered by text and tag, and the
// open note on the right with its title, tag and Markdown body. A view over the window's notes
// state (useNotes); every action goes back to it.
import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties, type MouseEvent } from "react";
import type { Editor } from "@tiptap/react";
import {
  ConfirmDialog,
  FilterMenu,
  Icon,
  KIT_PALETTE,
  PageTitle,
  PageToneControl,
  pageToneAttribute,
  readPageTone,
  SyncButton,
  TagField,
  writePageTone,
  type FilterOption,
  type PageTone,
} from "../kit";
import { FormatBar, NoteBodyEditor } from "./NoteBodyEditor";
import "./notes.css";
import {
  categoryCounts,
  filterNotes,
  groupNotes,
  isBlank,
  normalizeCategory,
  paletteEntry,
  paletteIdOfHex,
  previewText,
  rowDate,
  TAG_PALETTE,
  UNTAGGED,
  UNTITLED_NOTE,
  wordCountLabel,
  type LocalNote,
} from "./notes";
import type { NotesState } from "./useNotes";

export const COPIED_SHOWN_MS = 1400;
export const SAVE_STATE_TEXT = { saved: "Saved", saving: "Saving…", error: "Couldn’t save" } as const;
export const DELETE_QUESTION = "This removes the note from Sorvane and every synced device. This can’t be undone.";
export const EMPTY_HINT = "Write something new, or hold your dictation key while Sorvane is open to dictate straight into a note.";
const PALETTE_HEXES = TAG_PALETTE.map((p) => p.hex);

export interface NotesPageProps extends NotesState {
  canSync: boolean;
  onDrag: (event: MouseEvent<HTMLElement>) => void;
  /** Hands up the element that holds the open note, so dictation knows whether it is typing there. */
  workspaceRef?: (element: HTMLElement | null) => void;
  now?: () => Date;
}

function noteDate(updatedAt: string): string {
  const at = new Date(updatedAt);
  if (Number.isNaN(at.getTime())) return "";
  return at.toLocaleString(undefined, { weekday: "long", month: "long", day: "numeric", hour: "numeric", minute: "2-digit" });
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
  const groups = groupNotes(visible, now);
  const stored = notes.find((n) => n.id === activeNoteId);
  const isNew = activeNoteId !== null && !stored;
  const categories = useMemo(() => categoryCounts(notes), [notes]);
  const untagged = notes.filter((n) => !n.category || !n.category.trim()).length;

  // Nothing open: the newest listed note opens.
  const { onSelect } = props;
  const first = visible[0];
  useEffect(() => {
    if (activeNoteId === null && first) void onSelect(first);
  }, [activeNoteId, first, onSelect]);

  const filterOptions: FilterOption[] = [
    { value: "", label: "All tags", count: notes.length },
    ...categories.map((c) => ({ value: c.name, label: c.name, count: c.count, color: tagColor(c.name).hex })),
    ...(untagged > 0 ? [{ value: UNTAGGED, label: "Untagged", count: untagged }] : []),
    ...(tag && tag !== UNTAGGED && !categories.some((c) => c.name === tag) ? [{ value: tag, label: tag, count: 0 }] : []),
  ];
  const showFilter = categories.length > 0 || tag !== "";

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

  const chipColor = (name: string) =>
    draft && name === draft.category && draft.color ? paletteEntry(draft.color).hex : tagColor(name).hex;

  const syncLabel = isSyncing ? "Syncing notes" : "Sync notes";
  const rowTitle = (note: LocalNote) => {
    const title = note.id === activeNoteId && draft ? draft.title.trim() || (note.title ?? "") : (note.title ?? "");
    return title.trim() || UNTITLED_NOTE;
  };

  return (
    <div className="notes-page" data-page="notes" style={{ "--page-hue": KIT_PALETTE.gold } as CSSProperties}>
      <aside className="notes-list" aria-label="Notes list">
        <div className="notes-list__head" onMouseDown={props.onDrag}>
          <PageTitle title="Notes" count={notes.length} icon="note" hue={KIT_PALETTE.gold} />
          <div className="notes-list__actions" onMouseDown={(e) => e.stopPropagation()}>
            <SyncButton
              label={syncLabel}
              title={canSync ? "Sync notes" : "Sign in to sync notes"}
              syncing={isSyncing}
              disabled={!canSync}
              onClick={props.onRefresh}
            />
            <button type="button" className="kit-button is-primary notes-new" onClick={() => void props.onNew()}>
              <Icon name="compose" size={15} />
              New note
            </button>
          </div>
        </div>
        <div className="notes-list__tools">
          <label className="notes-search">
            <Icon name="search" size={14} />
            <input type="search" placeholder="Search" aria-label="Search notes" value={query} onChange={(e) => setQuery(e.target.value)} />
          </label>
          {showFilter && <FilterMenu value={tag} options={filterOptions} onChange={setTag} />}
        </div>
        <div className="notes-list__rows">
          {isNew && draft && (
            <button type="button" className="notes-row is-selected is-unsaved" aria-current="true">
              <span className="notes-row__top">
                <span className="notes-row__title">{draft.title.trim() || "New note"}</span>
              </span>
              <span className="notes-row__preview">Not saved yet</span>
            </button>
          )}
          {visible.length === 0 && !isNew && (
            <p className="notes-list__empty">{query.trim() || tag ? "No notes match." : "No notes yet."}</p>
          )}
          {groups.map((group) => (
            <section key={group.label} className="notes-group" aria-label={group.label}>
              <h3 className="notes-group__label">{group.label}</h3>
              {group.notes.map((note) => {
                const open = note.id === activeNoteId;
                const body = open && draft ? draft.body : note.body;
                return (
                  <button
                    key={note.id}
                    type="button"
                    className={["notes-row", open ? "is-selected" : ""].filter(Boolean).join(" ")}
                    aria-current={open ? "true" : undefined}
                    data-note-id={note.id}
                    onClick={() => void props.onSelect(note)}
                  >
                    <span className="notes-row__top">
                      <span className="notes-row__title">{rowTitle(note)}</span>
                      <span className="notes-row__date">{rowDate(note.updatedAt, now)}</span>
                    </span>
                    <span className="notes-row__preview">{previewText(body) || "No additional text"}</span>
                    {note.category && (
                      <span className="notes-row__tag">
                        <span className="kit-dot" style={{ background: tagColor(note.category).hex }} aria-hidden="true" />
                        {note.category}
                      </span>
                    )}
                  </button>
                );
              })}
            </section>
          ))}
        </div>
      </aside>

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
          <div className="notes-sheet">
            <p className="notes-sheet__date">{stored ? noteDate(stored.updatedAt) : "New note"}</p>
            <input
              className="notes-sheet__title"
              placeholder={UNTITLED_NOTE}
              aria-label="Title"
              value={draft.title}
              onChange={(e) => change("title", e.target.value)}
            />
            <div className="notes-sheet__meta">
              <TagField
                tags={draft.category ? [draft.category] : []}
                max={1}
                vocabulary={tagVocabulary}
                palette={PALETTE_HEXES}
                colorOf={chipColor}
                onChange={(tags) => {
                  const name = normalizeCategory(tags[0] ?? "");
                  props.onDraftChange({ ...draft, category: name, color: name ? tagColor(name).id : "" });
                }}
                onColor={(name, hex) => {
                  const id = paletteIdOfHex(hex);
                  if (id) void props.onTagColor(name, id);
                }}
                autoPick={() => props.onAutoCategorize(draft.body)}
                autoPickUnavailable={isBlank(draft.body) ? "Write something first" : undefined}
              />
              <span className="notes-sheet__words">{wordCountLabel(draft.body)}</span>
            </div>
            <NoteBodyEditor key={activeNoteId} body={draft.body} onChange={onBody} autoFocus={isNew} onEditor={setEditor} />
          </div>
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

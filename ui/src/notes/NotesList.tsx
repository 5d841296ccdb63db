import { useMemo, type MouseEvent } from "react";
import { FilterMenu, Icon, KIT_PALETTE, PageTitle, SyncButton, type FilterOption } from "../kit";
import { categoryCounts, groupNotes, previewText, rowDate, UNTAGGED, UNTITLED_NOTE, type LocalNote } from "./notes";
import type { NotesState } from "./useNotes";

export interface NotesListProps extends Pick<NotesState, "notes" | "activeNoteId" | "draft" | "isSyncing" | "tagColor" | "onNew" | "onRefresh" | "onSelect"> {
  /** The notes the search and the tag let through, newest first. */
  visible: LocalNote[];
  /** The open note is new and not yet in `notes`. */
  isNew: boolean;
  now: Date;
  query: string;
  onQuery: (query: string) => void;
  tag: string;
  onTag: (tag: string) => void;
  canSync: boolean;
  onDrag: (event: MouseEvent<HTMLElement>) => void;
}

/** The left of the Notes page: its title and actions, the search and tag filter, and the notes grouped by age. */
export function NotesList(props: NotesListProps) {
  const { notes, visible, activeNoteId, draft, isNew, now, query, tag, tagColor, canSync, isSyncing } = props;
  const groups = groupNotes(visible, now);
  const categories = useMemo(() => categoryCounts(notes), [notes]);
  const untagged = notes.filter((n) => !n.category || !n.category.trim()).length;

  const filterOptions: FilterOption[] = [
    { value: "", label: "All tags", count: notes.length },
    ...categories.map((c) => ({ value: c.name, label: c.name, count: c.count, color: tagColor(c.name).hex })),
    ...(untagged > 0 ? [{ value: UNTAGGED, label: "Untagged", count: untagged }] : []),
    ...(tag && tag !== UNTAGGED && !categories.some((c) => c.name === tag) ? [{ value: tag, label: tag, count: 0 }] : []),
  ];
  const showFilter = categories.length > 0 || tag !== "";

  const syncLabel = isSyncing ? "Syncing notes" : "Sync notes";
  const rowTitle = (note: LocalNote) => {
    const title = note.id === activeNoteId && draft ? draft.title.trim() || (note.title ?? "") : (note.title ?? "");
    return title.trim() || UNTITLED_NOTE;
  };

  return (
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
          <input type="search" placeholder="Search" aria-label="Search notes" value={query} onChange={(e) => props.onQuery(e.target.value)} />
        </label>
        {showFilter && <FilterMenu value={tag} options={filterOptions} onChange={props.onTag} />}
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
        {visible.length === 0 && !isNew && <p className="notes-list__empty">{query.trim() || tag ? "No notes match." : "No notes yet."}</p>}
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
  );
}

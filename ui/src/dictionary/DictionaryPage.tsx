// The Dictionary page: the words whose spelling the user taught Sorvane, with how they sound.
// Words are added at the top, edited in their row, and deleted at once.
import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent } from "react";
import { Icon, KIT_PALETTE, PageHeader, SyncButton } from "../kit";
import { DICTIONARY_LIMIT, sameWord, SPOKEN_MAX, visibleEntries, WORD_MAX, type DictionaryEntry, type DictionarySort } from "./entries";
import { EmptyState, LeadCard } from "./DictionaryIntro";
import { EditRow, Row, type Editing } from "./DictionaryRows";
import type { DictionaryPageState } from "./useDictionaryPage";
import "./dictionary.css";

export interface DictionaryPageProps extends DictionaryPageState {
  canSync: boolean;
}

export function DictionaryPage(props: DictionaryPageProps) {
  const { entries, isSyncing, canSync, onCommitEntry, onDeleteEntry, onRefresh } = props;
  const [word, setWord] = useState("");
  const [spoken, setSpoken] = useState("");
  const [fresh, setFresh] = useState<string | null>(null);
  const [sort, setSort] = useState<DictionarySort>("newest");
  const [searchOpen, setSearchOpen] = useState(false);
  const [search, setSearch] = useState("");
  const [editing, setEditing] = useState<Editing | null>(null);
  const wordField = useRef<HTMLInputElement>(null);
  const searchField = useRef<HTMLInputElement>(null);

  const full = entries.length >= DICTIONARY_LIMIT;
  const rows = visibleEntries(entries, search, sort);
  const left = WORD_MAX - Array.from(word).length;

  useEffect(() => {
    if (searchOpen) searchField.current?.focus();
  }, [searchOpen]);

  const add = (e: FormEvent) => {
    e.preventDefault();
    if (full || !word.trim()) return;
    void onCommitEntry(null, word.trim(), spoken.trim()).catch((failure: unknown) => console.warn("Dictionary write failed", failure));
    setFresh(word.trim());
    setWord("");
    setSpoken("");
    wordField.current?.focus();
  };
  const clearAdd = (e: KeyboardEvent) => {
    if (e.key !== "Escape") return;
    setWord("");
    setSpoken("");
    setFresh(null);
  };
  const closeSearch = () => {
    setSearch("");
    setSearchOpen(false);
  };
  const startEdit = (entry: DictionaryEntry, focus: Editing["focus"]) => {
    setFresh(null);
    setEditing({ id: entry.id, word: entry.word, spokenAs: entry.spokenAs ?? "", focus });
  };
  const saveEdit = () => {
    if (!editing || !editing.word.trim()) return;
    void onCommitEntry(editing.id, editing.word.trim(), editing.spokenAs.trim()).catch((failure: unknown) =>
      console.warn("Dictionary write failed", failure),
    );
    setEditing(null);
  };
  const remove = (entry: DictionaryEntry) => {
    setFresh(null);
    void onDeleteEntry(entry.id).catch((failure: unknown) => console.warn("Dictionary write failed", failure));
  };

  const syncButton = canSync && (
    <SyncButton label="Sync latest words" syncing={isSyncing} onClick={onRefresh} />
  );

  return (
    <div className="dict-page" data-page="dictionary">
      <div className="dict-page__scroll">
        <PageHeader title="Dictionary" count={entries.length} icon="book" hue={KIT_PALETTE.lilac} />
        <LeadCard />

        <section className="dict-words" aria-label="Your Dictionary">
          <form className="dict-add" aria-label="Add a word" onSubmit={add}>
            <span className="dict-add__label">Spell it</span>
            <input
              ref={wordField}
              className="dict-field"
              placeholder="A name or word"
              aria-label="Word"
              maxLength={WORD_MAX}
              disabled={full}
              title={left <= 5 ? `${left} characters left` : undefined}
              value={word}
              onChange={(e) => {
                setWord(e.target.value);
                setFresh(null);
              }}
              onKeyDown={clearAdd}
            />
            <span className="dict-add__label">· it sounds like</span>
            <input
              className="dict-field"
              placeholder="Optional"
              aria-label="Sounds like"
              maxLength={SPOKEN_MAX}
              disabled={full}
              value={spoken}
              onChange={(e) => setSpoken(e.target.value)}
              onKeyDown={clearAdd}
            />
            <button type="submit" className="kit-button is-primary" disabled={full || !word.trim()} title={full ? "Remove a word to add another." : undefined}>
              Add
            </button>
          </form>

          {entries.length === 0 ? (
            <EmptyState syncButton={syncButton} onAdd={() => wordField.current?.focus()} />
          ) : (
            <div className="dict-list" aria-label="Your words" role="region">
              <div className="dict-list__head">
                <span className="dict-list__count">
                  {entries.length} {entries.length === 1 ? "word" : "words"}
                </span>
                <div className="dict-sort" role="group" aria-label="Sort">
                  {(["newest", "az"] as const).map((s) => (
                    <button key={s} type="button" className={sort === s ? "is-chosen" : ""} aria-pressed={sort === s} onClick={() => setSort(s)}>
                      {s === "newest" ? "Newest" : "A–Z"}
                    </button>
                  ))}
                </div>
                <span className="dict-list__tools">
                  {searchOpen ? (
                    <span className="dict-search">
                      <Icon name="search" size={14} />
                      <input
                        ref={searchField}
                        placeholder="Find a word"
                        aria-label="Search dictionary"
                        value={search}
                        onChange={(e) => setSearch(e.target.value)}
                        onKeyDown={(e) => e.key === "Escape" && closeSearch()}
                        onBlur={() => !search && setSearchOpen(false)}
                      />
                      <button type="button" aria-label="Close search" onMouseDown={(e) => e.preventDefault()} onClick={closeSearch}>
                        <Icon name="close" size={12} />
                      </button>
                    </span>
                  ) : (
                    <button type="button" className="kit-icon-button" aria-label="Search dictionary" title="Search" onClick={() => setSearchOpen(true)}>
                      <Icon name="search" size={15} />
                    </button>
                  )}
                  {syncButton}
                </span>
              </div>
              {rows.length === 0 ? (
                <p className="dict-empty">No matching words. Try another search.</p>
              ) : (
                <ul className="dict-rows">
                  {rows.map((entry) =>
                    editing?.id === entry.id ? (
                      <EditRow key={entry.id} editing={editing} onChange={setEditing} onSave={saveEdit} onCancel={() => setEditing(null)} />
                    ) : (
                      <Row
                        key={entry.id}
                        entry={entry}
                        fresh={fresh !== null && sameWord(fresh, entry.word)}
                        onEdit={(focus) => startEdit(entry, focus)}
                        onDelete={() => remove(entry)}
                      />
                    ),
                  )}
                </ul>
              )}
            </div>
          )}
        </section>
      </div>
    </div>
  );
}

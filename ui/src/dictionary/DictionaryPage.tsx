// The Dictionary page: the words whose spelling the user taught Sorvane, with how they sound.
// Words are added at the top, edited in their row, and deleted at once.
import { useEffect, useRef, useState, type FormEvent, type KeyboardEvent, type ReactNode } from "react";
import { Icon, KIT_PALETTE, LeadHeading, PageHeader, SyncButton } from "../kit";
import { DICTIONARY_LIMIT, sameWord, SPOKEN_MAX, spokenForms, visibleEntries, WORD_MAX, type DictionaryEntry, type DictionarySort } from "./entries";
import type { DictionaryPageState } from "./useDictionaryPage";
import { shortDate } from "../cues/snippets";
import "./dictionary.css";

export interface DictionaryPageProps extends DictionaryPageState {
  canSync: boolean;
}

interface Editing {
  id: string;
  word: string;
  spokenAs: string;
  focus: "word" | "spokenAs";
}

const SUGGESTIONS = [
  { icon: "voice", title: "Your own name", reason: "So your sign-offs come out right.", example: "— Siobhán" },
  { icon: "meeting", title: "People you message most", reason: "Friends, family, your boss. Names you'd hate to get wrong.", example: "Thanks, Aoife!" },
  { icon: "compose", title: "Places you mention", reason: "Your street, your town, the café you always meet at.", example: "See you at Ottolenghi" },
] as const;

const STEPS = [
  ["Add the spelling", "Type it once, the way it should look."],
  ["Talk normally", "Say it the way you always do."],
  ["Spelled right, everywhere", "In Messages, email, Notes, anywhere you type."],
] as const;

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

function Row({ entry, fresh, onEdit, onDelete }: { entry: DictionaryEntry; fresh: boolean; onEdit: (focus: Editing["focus"]) => void; onDelete: () => void }) {
  const forms = spokenForms(entry.spokenAs);
  const date = shortDate(entry.updatedAt);
  return (
    <li className={["dict-row", fresh ? "is-new" : ""].filter(Boolean).join(" ")}>
      <button type="button" className="dict-row__word" title="Edit" onClick={() => onEdit("word")}>
        {entry.word}
      </button>
      <span className="dict-row__forms">
        {fresh ? (
          <span className="dict-row__added">
            <Icon name="check" size={14} /> Added. Sorvane writes {entry.word} from now on.
          </span>
        ) : forms.length > 0 ? (
          <>sounds like {forms.map((f) => `“${f}”`).join(", ")}</>
        ) : (
          <button type="button" className="dict-row__how" onClick={() => onEdit("spokenAs")}>
            + Add how it sounds
          </button>
        )}
      </span>
      <span className="dict-row__tools">
        <button type="button" className="kit-icon-button" title="Edit" aria-label={`Edit ${entry.word}`} onClick={() => onEdit("word")}>
          <Icon name="pencil" size={14} />
        </button>
        <button type="button" className="kit-icon-button" title="Delete word" aria-label={`Delete ${entry.word}`} onClick={onDelete}>
          <Icon name="trash" size={14} />
        </button>
      </span>
      <span className="dict-row__date">{fresh ? "Just now" : (date ?? "")}</span>
    </li>
  );
}

function EditRow({ editing, onChange, onSave, onCancel }: { editing: Editing; onChange: (e: Editing) => void; onSave: () => void; onCancel: () => void }) {
  const word = useRef<HTMLInputElement>(null);
  const spoken = useRef<HTMLInputElement>(null);
  useEffect(() => (editing.focus === "word" ? word : spoken).current?.focus(), [editing.focus]);
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter") {
      e.preventDefault();
      onSave();
    } else if (e.key === "Escape") {
      e.preventDefault();
      onCancel();
    }
  };
  return (
    <li className="dict-row is-editing">
      <input ref={word} className="dict-field" aria-label="Word" maxLength={WORD_MAX} value={editing.word} onChange={(e) => onChange({ ...editing, word: e.target.value })} onKeyDown={onKey} />
      <input
        ref={spoken}
        className="dict-field"
        aria-label="Sounds like"
        placeholder="Sounds like, comma separated (optional)"
        maxLength={SPOKEN_MAX}
        value={editing.spokenAs}
        onChange={(e) => onChange({ ...editing, spokenAs: e.target.value })}
        onKeyDown={onKey}
      />
      <span className="dict-row__edit-actions">
        <button type="button" className="kit-button is-secondary" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="kit-button is-primary" disabled={!editing.word.trim()} onClick={onSave}>
          Save
        </button>
      </span>
    </li>
  );
}

function EmptyState({ syncButton, onAdd }: { syncButton: ReactNode; onAdd: () => void }) {
  return (
    <div className="dict-start">
      <div className="dict-start__head">
        <p>
          <strong>Not sure where to start?</strong> These three help most.
        </p>
        {syncButton}
      </div>
      <ul className="dict-suggestions">
        {SUGGESTIONS.map((s) => (
          <li key={s.title}>
            <Icon name={s.icon} size={18} />
            <strong>{s.title}</strong>
            <span>{s.reason}</span>
            <em aria-hidden="true">{s.example}</em>
            <button type="button" className="kit-button" onClick={onAdd}>
              + Add
            </button>
          </li>
        ))}
      </ul>
      <h3 className="dict-how__title">How it works</h3>
      <ol className="dict-how">
        {STEPS.map(([title, text], i) => (
          <li key={title}>
            <span className="dict-how__n">{i + 1}</span>
            <strong>{title}</strong>
            <span>{text}</span>
          </li>
        ))}
      </ol>
    </div>
  );
}

function LeadCard() {
  return (
    <section className="dict-lead">
      <div>
        <LeadHeading first="Teach Sorvane" second="the names in your life." hue={KIT_PALETTE.lilac} />
        <p>
          Sorvane knows everyday words. It can't guess <strong>how your people and places are spelled</strong>. Add them once and they come out
          right in every app.
        </p>
      </div>
      <div className="dict-scene" aria-hidden="true">
        <span className="dict-scene__said">“lunch with Niamh on Friday?”</span>
        <div className="dict-scene__window">
          <p className="dict-scene__line is-before">
            <span>Before</span>Lunch with Neeve on Friday?
          </p>
          <p className="dict-scene__line is-after">
            <span>With your Dictionary</span>Lunch with Niamh on Friday?
          </p>
          <p className="dict-scene__status">Delivered</p>
        </div>
      </div>
    </section>
  );
}

import { useEffect, useRef, type KeyboardEvent } from "react";
import { Icon } from "../kit";
import { shortDate } from "../dates/calendar";
import { SPOKEN_MAX, spokenForms, WORD_MAX, type DictionaryEntry } from "./entries";

/** The row being edited: its fields as typed, and which of them has the keyboard. */
export interface Editing {
  id: string;
  word: string;
  spokenAs: string;
  focus: "word" | "spokenAs";
}

/** A word in the list: its spelling, how it sounds, and its edit and delete buttons. */
export function Row({ entry, fresh, onEdit, onDelete }: { entry: DictionaryEntry; fresh: boolean; onEdit: (focus: Editing["focus"]) => void; onDelete: () => void }) {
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

/** A word being edited in place: Enter saves, Escape cancels. */
export function EditRow({ editing, onChange, onSave, onCancel }: { editing: Editing; onChange: (e: Editing) => void; onSave: () => void; onCancel: () => void }) {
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

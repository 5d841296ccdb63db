// The Cues page's add row, where a new cue is written, and the starter phrases offered while
// the user keeps no cue yet.
import type { KeyboardEvent } from "react";
import { Icon } from "../kit";
import { TRIGGER_MAX, type Draft } from "./snippets";

const STARTERS = ["my address", "my email", "running late"] as const;

interface AddRowProps {
  /** The new cue being written; null while the draft is none or an existing cue. */
  draft: Draft | null;
  busy: boolean;
  savable: boolean;
  error: string | null;
  expansionRef: React.RefObject<HTMLInputElement | null>;
  onType: (field: "trigger" | "expansion", value: string) => void;
  onKeyDown: (e: KeyboardEvent<HTMLElement>) => void;
  onSave: () => void;
}

export function AddRow({ draft, busy, savable, error, expansionRef, onType, onKeyDown, onSave }: AddRowProps) {
  return (
    <>
      <form
        className="cues-add"
        onSubmit={(e) => {
          e.preventDefault();
          onSave();
        }}
      >
        <span className="cues-row__icon is-add" aria-hidden="true">
          <Icon name="plus" size={16} />
        </span>
        <input
          className="cues-field"
          placeholder="“my phone number”"
          aria-label="Spoken cue"
          maxLength={TRIGGER_MAX}
          disabled={busy}
          value={draft?.trigger ?? ""}
          onChange={(e) => onType("trigger", e.target.value)}
          onKeyDown={onKeyDown}
        />
        <input
          ref={expansionRef}
          className="cues-field"
          placeholder="Your phone number"
          aria-label="Inserted text"
          disabled={busy}
          value={draft?.expansion ?? ""}
          onChange={(e) => onType("expansion", e.target.value)}
          onKeyDown={onKeyDown}
        />
        <button type="submit" className="kit-button is-primary" disabled={!savable}>
          {busy && draft ? "Adding…" : "Add"}
        </button>
      </form>
      {draft && error && (
        <p className="cues-error" role="alert">
          {error}
        </p>
      )}
    </>
  );
}

/** "Not sure where to start? Try …": each phrase starts a new cue with it. */
export function Starters({ onPick }: { onPick: (phrase: string) => void }) {
  return (
    <p className="cues-starters">
      Not sure where to start? Try{" "}
      {STARTERS.map((phrase, i) => (
        <span key={phrase}>
          <button type="button" className="cues-starter" onClick={() => onPick(phrase)}>
            {`“${phrase}”`}
          </button>
          {i === 0 ? ", " : i === 1 ? " or " : "."}
        </span>
      ))}
    </p>
  );
}

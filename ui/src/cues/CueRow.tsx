// A cue's row opened for editing, and the small drawing a row shows for its kind of cue.
import { useId, useLayoutEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import { shortDate } from "../dates/calendar";
import { cueIcon, TRIGGER_MAX, type CueIcon, type Draft, type Snippet } from "./snippets";

const OPEN_TEXT_MAX_PX = 240;

export function OpenRow(props: {
  snippet: Snippet;
  draft: Draft;
  busy: boolean;
  error: string | null;
  savable: boolean;
  triggerRef: React.RefObject<HTMLInputElement | null>;
  onChange: (draft: Draft) => void;
  onSave: () => void;
  onCancel: () => void;
  onRemove: () => void;
}) {
  const { snippet, draft, busy, error, savable, triggerRef, onChange, onSave, onCancel, onRemove } = props;
  const text = useRef<HTMLTextAreaElement>(null);
  const errorId = useId();
  const edited = shortDate(snippet.updatedAt);

  // The text area grows with its content, up to a limit.
  useLayoutEffect(() => {
    const area = text.current;
    if (!area) return;
    area.style.height = "auto";
    area.style.height = `${Math.min(area.scrollHeight, OPEN_TEXT_MAX_PX)}px`;
  }, [draft.expansion]);

  const onKey = (e: KeyboardEvent<HTMLElement>, singleLine: boolean) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onCancel();
    } else if (e.key === "Enter" && singleLine) {
      e.preventDefault();
      onSave();
    }
  };

  return (
    <li>
      <form
        className="cues-row is-open"
        aria-label={`Edit “${snippet.trigger}”`}
        onSubmit={(e) => {
          e.preventDefault();
          onSave();
        }}
      >
        <CueGlyph kind={cueIcon(draft.trigger)} />
        <input
          ref={triggerRef}
          className="cues-field"
          placeholder="my address"
          aria-label="Spoken cue"
          maxLength={TRIGGER_MAX}
          disabled={busy}
          value={draft.trigger}
          onChange={(e) => onChange({ ...draft, trigger: e.target.value })}
          onKeyDown={(e) => onKey(e, true)}
        />
        <textarea
          ref={text}
          className="cues-field cues-field--text"
          rows={2}
          placeholder="The full text Sorvane types for you."
          aria-label="Inserted text"
          aria-describedby={error ? errorId : undefined}
          disabled={busy}
          value={draft.expansion}
          onChange={(e) => onChange({ ...draft, expansion: e.target.value })}
          onKeyDown={(e) => onKey(e, false)}
        />
        <div className="cues-row__actions">
          {error && (
            <p className="cues-error" id={errorId} role="alert">
              {error}
            </p>
          )}
          {edited && <span className="cues-row__date">Edited {edited}</span>}
          <button type="button" className="kit-button is-secondary cues-remove" aria-label={`Delete ${snippet.trigger}`} disabled={busy} onClick={onRemove}>
            Remove
          </button>
          <button type="button" className="kit-button is-secondary" disabled={busy} onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" className="kit-button is-primary" disabled={!savable}>
            {busy ? "Saving…" : "Save"}
          </button>
        </div>
      </form>
    </li>
  );
}

const CUE_DRAWINGS: Record<CueIcon, ReactNode> = {
  home: <path d="M4 11.5 12 5l8 6.5M6.5 10v9h11v-9M10 19v-5h4v5" />,
  mail: (
    <>
      <rect x="3.5" y="6" width="17" height="12" rx="2" />
      <path d="m4 7 8 6 8-6" />
    </>
  ),
  clock: (
    <>
      <circle cx="12" cy="12" r="8" />
      <path d="M12 7.5V12l3 2" />
    </>
  ),
  wifi: <path d="M3.5 9.5a12 12 0 0 1 17 0M6.5 12.5a7.5 7.5 0 0 1 11 0M9.5 15.5a3.3 3.3 0 0 1 5 0M12 18.5v.1" />,
  mic: (
    <>
      <rect x="9" y="3.5" width="6" height="11" rx="3" />
      <path d="M5.5 11.5a6.5 6.5 0 0 0 13 0M12 18v2.5" />
    </>
  ),
};

export function CueGlyph({ kind }: { kind: CueIcon }) {
  return (
    <span className="cues-row__icon" data-cue-icon={kind} aria-hidden="true">
      <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round">
        {CUE_DRAWINGS[kind]}
      </svg>
    </span>
  );
}

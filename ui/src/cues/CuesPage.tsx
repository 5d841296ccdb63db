// The Cues page: the cues the user keeps, one row each, alphabetical; one cue is written at a
// time (the draft), either in the add row or opened in its own row.
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { ConfirmDialog, Icon, KIT_PALETTE, LeadHeading, PageHeader, SyncButton } from "../kit";
import {
  canSave,
  cueIcon,
  isDirty,
  SEARCH_SHOWN_ABOVE,
  shortDate,
  TRIGGER_MAX,
  visibleSnippets,
  type CueIcon,
  type Draft,
  type Snippet,
} from "./snippets";
import type { SnippetsState } from "./useSnippets";
import "./cues.css";

export const SAVE_FAILED = "Couldn't save this cue. Your changes are still here. Please try again.";
export const DELETE_FAILED = "Couldn't delete this cue. Please try again.";
export const DISCARD_QUESTION = "Discard your unsaved changes?";
const STARTERS = ["my address", "my email", "running late"] as const;
const OPEN_TEXT_MAX_PX = 240;

export interface CuesPageProps extends SnippetsState {
  canSync: boolean;
}

/** A question the page is waiting on: go on with `proceed` when the user agrees. */
type Pending = { kind: "discard"; proceed: () => void } | { kind: "delete"; snippet: Snippet };

export function CuesPage(props: CuesPageProps) {
  const { snippets, draft, isSyncing, canSync, onDraftChange, onSave, onDelete, onRefresh } = props;
  const [search, setSearch] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  const addExpansion = useRef<HTMLInputElement>(null);
  const openTrigger = useRef<HTMLInputElement>(null);

  const rows = visibleSnippets(snippets, search);
  const openId = draft?.id ?? null;

  // The open cue's trigger takes the focus when a row opens.
  useEffect(() => {
    if (openId) openTrigger.current?.focus();
  }, [openId]);

  /** Replaces the draft, asking first when the current one has unsaved changes. */
  const switchDraft = (next: Draft | null, then?: () => void) => {
    if (busy) return;
    const go = () => {
      setError(null);
      onDraftChange(next);
      then?.();
    };
    if (isDirty(draft, snippets)) setPending({ kind: "discard", proceed: go });
    else go();
  };

  const typeIntoAddRow = (field: "trigger" | "expansion", value: string, then?: () => void) => {
    if (draft && draft.id === null) onDraftChange({ ...draft, [field]: value });
    else switchDraft({ id: null, trigger: "", expansion: "", [field]: value }, then);
  };

  const save = async () => {
    if (!canSave(draft, snippets, busy) || !draft) return;
    setBusy(true);
    setError(null);
    try {
      await onSave(draft);
      setSearch("");
    } catch {
      setError(SAVE_FAILED);
    } finally {
      setBusy(false);
    }
  };

  const remove = async (snippet: Snippet) => {
    setPending(null);
    setBusy(true);
    setError(null);
    try {
      await onDelete(snippet.id);
    } catch {
      setError(DELETE_FAILED);
    } finally {
      setBusy(false);
    }
  };

  const newDraft = draft && draft.id === null ? draft : null;
  const onSingleLineKey = (e: KeyboardEvent<HTMLElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      void save();
    } else if (e.key === "Escape" && draft) {
      e.preventDefault();
      e.stopPropagation();
      switchDraft(null);
    }
  };

  return (
    <div className="cues-page" aria-label="Saved cues" aria-busy={busy} data-page="snippets">
      <div className="cues-page__scroll">
        <PageHeader title="Cues" count={snippets.length} icon="cues" hue={KIT_PALETTE.apricot} />
        <LeadCard />

        <section className="cues-table">
          <div className="cues-table__head">
            <span aria-hidden="true" />
            <span>When you say</span>
            <span>Sorvane types</span>
            <span className="cues-table__tools">
              {snippets.length > SEARCH_SHOWN_ABOVE && (
                <label className="cues-search">
                  <Icon name="search" size={14} />
                  <input
                    type="search"
                    placeholder="Find a cue"
                    aria-label="Search cues"
                    value={search}
                    onChange={(e) => setSearch(e.target.value)}
                  />
                </label>
              )}
              {canSync && (
                <SyncButton label="Sync latest cues" syncing={isSyncing} disabled={busy} onClick={onRefresh} />
              )}
            </span>
          </div>

          <form
            className="cues-add"
            onSubmit={(e) => {
              e.preventDefault();
              void save();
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
              value={newDraft?.trigger ?? ""}
              onChange={(e) => typeIntoAddRow("trigger", e.target.value)}
              onKeyDown={onSingleLineKey}
            />
            <input
              ref={addExpansion}
              className="cues-field"
              placeholder="Your phone number"
              aria-label="Inserted text"
              disabled={busy}
              value={newDraft?.expansion ?? ""}
              onChange={(e) => typeIntoAddRow("expansion", e.target.value)}
              onKeyDown={onSingleLineKey}
            />
            <button type="submit" className="kit-button is-primary" disabled={!newDraft || !canSave(newDraft, snippets, busy)}>
              {busy && newDraft ? "Adding…" : "Add"}
            </button>
          </form>
          {newDraft && error && (
            <p className="cues-error" role="alert">
              {error}
            </p>
          )}

          {snippets.length === 0 && (
            <p className="cues-starters">
              Not sure where to start? Try{" "}
              {STARTERS.map((phrase, i) => (
                <span key={phrase}>
                  <button
                    type="button"
                    className="cues-starter"
                    onClick={() => typeIntoAddRow("trigger", phrase, () => addExpansion.current?.focus())}
                  >
                    {`“${phrase}”`}
                  </button>
                  {i === 0 ? ", " : i === 1 ? " or " : "."}
                </span>
              ))}
            </p>
          )}

          {snippets.length > 0 && rows.length === 0 && <p className="cues-empty">No matching cues. Try another search.</p>}

          <ul className="cues-rows">
            {rows.map((snippet) =>
              snippet.id === openId && draft ? (
                <OpenRow
                  key={snippet.id}
                  snippet={snippet}
                  draft={draft}
                  busy={busy}
                  error={error}
                  savable={canSave(draft, snippets, busy)}
                  triggerRef={openTrigger}
                  onChange={onDraftChange}
                  onSave={() => void save()}
                  onCancel={() => switchDraft(null)}
                  onRemove={() => setPending({ kind: "delete", snippet })}
                />
              ) : (
                <li key={snippet.id}>
                  <button
                    type="button"
                    className="cues-row"
                    disabled={busy}
                    onClick={() => switchDraft({ id: snippet.id, trigger: snippet.trigger, expansion: snippet.expansion })}
                  >
                    <CueGlyph kind={cueIcon(snippet.trigger)} />
                    <span className="cues-row__trigger">{`“${snippet.trigger}”`}</span>
                    <span className="cues-row__expansion">{snippet.expansion}</span>
                    <span className="cues-row__edit">Edit</span>
                  </button>
                </li>
              ),
            )}
          </ul>
          {error && !draft && (
            <p className="cues-error" role="alert">
              {error}
            </p>
          )}
        </section>
      </div>

      {pending?.kind === "discard" && (
        <ConfirmDialog
          title={DISCARD_QUESTION}
          body="The cue you were writing hasn’t been saved."
          onCancel={() => setPending(null)}
          actions={[
            {
              label: "Discard",
              tone: "danger",
              onClick: () => {
                setPending(null);
                pending.proceed();
              },
            },
          ]}
        />
      )}
      {pending?.kind === "delete" && (
        <ConfirmDialog
          title={`Delete “${pending.snippet.trigger}”?`}
          body="Sorvane stops typing this text when you say the cue."
          onCancel={() => setPending(null)}
          actions={[{ label: "Delete", tone: "danger", onClick: () => void remove(pending.snippet) }]}
        />
      )}
    </div>
  );
}

function OpenRow(props: {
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

function CueGlyph({ kind }: { kind: CueIcon }) {
  return (
    <span className="cues-row__icon" data-cue-icon={kind} aria-hidden="true">
      <svg width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round">
        {CUE_DRAWINGS[kind]}
      </svg>
    </span>
  );
}

function LeadCard() {
  return (
    <section className="cues-lead">
      <div className="cues-lead__text">
        <LeadHeading first="Say a few words." second="Get the whole thing." hue={KIT_PALETTE.apricot} />
        <p>
          Save anything you’re tired of typing, like <strong>your address, email or Wi‑Fi password</strong>. Say its short name and
          Sorvane types the rest.
        </p>
        <p className="cues-lead__tip">
          <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" aria-hidden="true">
            <path d="M9 18h6M10 21h4M12 3a6 6 0 0 0-3.5 10.9c.6.5 1 1.2 1 2.1h5c0-.9.4-1.6 1-2.1A6 6 0 0 0 12 3Z" />
          </svg>
          <span>
            <strong>Tip:</strong> pick cues you wouldn’t say by accident. “my address” works better than just “address”.
          </span>
        </p>
        <p className="cues-lead__privacy">
          Cues are stored on this computer and synced with your account. Sorvane never writes what they type into its logs.
        </p>
      </div>
      <div className="cues-scene" aria-hidden="true">
        <span className="cues-scene__phrase">“my address”</span>
        <div className="cues-scene__window">
          <div className="cues-scene__bar">
            <i />
            <i />
            <i />
          </div>
          <div className="cues-scene__field">
            <span>Street</span>
            <b>14 Harbour Lane</b>
          </div>
          <div className="cues-scene__field">
            <span>City</span>
            <b>Portsmouth</b>
          </div>
          <div className="cues-scene__field">
            <span>Postcode</span>
            <b>PO1 3AX</b>
          </div>
        </div>
      </div>
    </section>
  );
}

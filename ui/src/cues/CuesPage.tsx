// The Cues page: the cues the user keeps, one row each, alphabetical; one cue is written at a
// time (the draft), either in the add row or opened in its own row.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { ConfirmDialog, Icon, KIT_PALETTE, PageHeader, SyncButton } from "../kit";
import {
  canSave,
  cueIcon,
  isDirty,
  SEARCH_SHOWN_ABOVE,
  visibleSnippets,
  type Draft,
  type Snippet,
} from "./snippets";
import type { SnippetsState } from "./useSnippets";
import { CueGlyph, OpenRow } from "./CueRow";
import { AddRow, Starters } from "./CuesAdd";
import { LeadCard } from "./CuesLead";
import "./cues.css";

export const SAVE_FAILED = "Couldn't save this cue. Your changes are still here. Please try again.";
export const DELETE_FAILED = "Couldn't delete this cue. Please try again.";
export const DISCARD_QUESTION = "Discard your unsaved changes?";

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

          <AddRow
            draft={newDraft}
            busy={busy}
            savable={!!newDraft && canSave(newDraft, snippets, busy)}
            error={error}
            expansionRef={addExpansion}
            onType={(field, value) => typeIntoAddRow(field, value)}
            onKeyDown={onSingleLineKey}
            onSave={() => void save()}
          />

          {snippets.length === 0 && (
            <Starters onPick={(phrase) => typeIntoAddRow("trigger", phrase, () => addExpansion.current?.focus())} />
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

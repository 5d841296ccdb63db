// Cues: a short phrase to say and the text typed in its place, kept as "spokenSnippets" in the
// settings, newest first. The native side expands them at every dictation; the page shows them
// alphabetically.
import { isWellFormedCue, type SpokenSnippet } from "../store/rules";

export const SNIPPETS_KEY = "spokenSnippets";
export const TRIGGER_MAX = 200;
export const SEARCH_SHOWN_ABOVE = 6;
export const NEEDS_BOTH = "A cue needs a trigger and inserted text.";

export type Snippet = SpokenSnippet;

/** The cue being written: a new one (no id) or an open stored one. */
export interface Draft {
  id: string | null;
  trigger: string;
  expansion: string;
}

/** A stored element the page can show: the settings' own reading of a cue. */
export const isSnippet = isWellFormedCue;

const newestFirst = (a: Snippet, b: Snippet) => (a.updatedAt === b.updatedAt ? 0 : a.updatedAt > b.updatedAt ? -1 : 1);

/** The cues the page can show, newest first; anything else in the stored array is left out. */
export function readableSnippets(stored: unknown): Snippet[] {
  if (!Array.isArray(stored)) return [];
  return stored.filter(isSnippet).sort(newestFirst);
}

/**
 * The stored array after saving a draft: the saved cue, then every other cue, newest first; the
 * elements this page cannot read stay, after them, so another device's cues are never lost here.
 */
export function withSaved(stored: readonly unknown[], saved: Snippet): unknown[] {
  const others = stored.filter(isSnippet).filter((s) => s.id !== saved.id);
  const kept = stored.filter((s) => !isSnippet(s));
  return [...[saved, ...others].sort(newestFirst), ...kept];
}

/** The stored array without one cue; everything else stays in its place. */
export function withoutSnippet(stored: readonly unknown[], id: string): unknown[] {
  return stored.filter((s) => !(isSnippet(s) && s.id === id));
}

/** The trimmed cue a draft saves as, or the refusal when a field is blank. */
export function cueFromDraft(draft: Draft, now: string, newId: () => string): Snippet {
  const trigger = draft.trigger.trim();
  const expansion = draft.expansion.trim();
  if (!trigger || !expansion) throw new Error(NEEDS_BOTH);
  return { id: draft.id ?? newId(), trigger, expansion, updatedAt: now };
}

const collator = new Intl.Collator(undefined, { sensitivity: "base" });

/** The rows shown: cues matching the search in trigger or text, alphabetical by trigger. */
export function visibleSnippets(snippets: readonly Snippet[], search: string): Snippet[] {
  const needle = search.trim().toLowerCase();
  return snippets
    .filter((s) => !needle || s.trigger.toLowerCase().includes(needle) || s.expansion.toLowerCase().includes(needle))
    .sort((a, b) => collator.compare(a.trigger, b.trigger));
}

export function isDirty(draft: Draft | null, snippets: readonly Snippet[]): boolean {
  if (!draft) return false;
  if (draft.id === null) return draft.trigger.trim() !== "" || draft.expansion.trim() !== "";
  const stored = snippets.find((s) => s.id === draft.id);
  return !stored || stored.trigger !== draft.trigger || stored.expansion !== draft.expansion;
}

export function canSave(draft: Draft | null, snippets: readonly Snippet[], busy: boolean): boolean {
  return !busy && draft !== null && isDirty(draft, snippets) && draft.trigger.trim() !== "" && draft.expansion.trim() !== "";
}

export type CueIcon = "home" | "mail" | "clock" | "wifi" | "mic";

export function cueIcon(trigger: string): CueIcon {
  const t = trigger.toLowerCase();
  if (/address|home|street/.test(t)) return "home";
  if (t.includes("mail")) return "mail";
  if (/late|time|minutes|running/.test(t)) return "clock";
  if (/password|wi-?fi/.test(t)) return "wifi";
  return "mic";
}

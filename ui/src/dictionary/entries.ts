// The personal dictionary as the Dictionary page edits it: "personalDictionary" (words with how
// they sound) and "rememberedDictionaryIds" (the words Fix spelling added). Every change starts
// from the stored arrays; an element the page cannot read stays where it is.
import { isRecord } from "../bridge/protocol";

export const DICTIONARY_KEY = "personalDictionary";
export const REMEMBERED_KEY = "rememberedDictionaryIds";
export const DICTIONARY_LIMIT = 200;
export const WORD_MAX = 20;
export const SPOKEN_MAX = 160;

export interface DictionaryEntry {
  id: string;
  word: string;
  spokenAs?: string;
  replacement?: string;
  updatedAt?: string;
  addedAt?: string;
}

const OPTIONAL = ["id", "spokenAs", "replacement", "updatedAt", "addedAt"] as const;

/** An element the page can show: an object with a string word and string optional members. */
export function isReadableEntry(value: unknown): value is Record<string, unknown> & { word: string } {
  return isRecord(value) && typeof value.word === "string" && OPTIONAL.every((k) => value[k] === undefined || typeof value[k] === "string");
}

/** One readable element as stored from now on, or null when its word is blank. */
export function normalizeEntry(value: Record<string, unknown> & { word: string }, newId: () => string): DictionaryEntry | null {
  const word = value.word.trim();
  if (!word) return null;
  const out: DictionaryEntry = { id: typeof value.id === "string" ? value.id : newId(), word };
  const spokenAs = typeof value.spokenAs === "string" ? value.spokenAs.trim() : "";
  if (spokenAs) out.spokenAs = spokenAs;
  const replacement = typeof value.replacement === "string" ? value.replacement.trim() : "";
  if (replacement) out.replacement = replacement;
  if (typeof value.updatedAt === "string" && value.updatedAt) out.updatedAt = value.updatedAt;
  if (typeof value.addedAt === "string" && value.addedAt) out.addedAt = value.addedAt;
  return out;
}

/**
 * The id of a stored word that has none: its place in the stored array and its word, so every read
 * (in any window) gives it the same id until the next write stores it.
 */
export function storedIdFor(index: number, word: string): string {
  let hash = 0x811c9dc5;
  for (const c of word) hash = Math.imul(hash ^ c.codePointAt(0)!, 0x01000193) >>> 0;
  return `stored-${index}-${hash.toString(16).padStart(8, "0")}`;
}

/**
 * The stored array made ready to write: readable elements normalised (blank words dropped, missing
 * ids given), the others kept as they are, all in their places.
 */
export function normalizeStored(stored: readonly unknown[]): unknown[] {
  return stored.flatMap((value, index) => {
    if (!isReadableEntry(value)) return [value];
    const entry = normalizeEntry(value, () => storedIdFor(index, value.word));
    return entry ? [entry] : [];
  });
}

/** The entries the page shows, in stored order. */
export function readableEntries(stored: unknown): DictionaryEntry[] {
  if (!Array.isArray(stored)) return [];
  return normalizeStored(stored).filter((v): v is DictionaryEntry => isReadableEntry(v));
}

export interface StoredDictionary {
  entries: unknown[];
  remembered: unknown[];
}

export interface Commit {
  id: string | null;
  word: string;
  spokenAs: string;
}

/** The stored lists after adding or editing one word, or null when nothing is to be written. */
export function withCommitted(stored: StoredDictionary, commit: Commit, now: string, newId: () => string): StoredDictionary | null {
  const word = commit.word.trim();
  const spokenAs = commit.spokenAs.trim();
  if (!word) return null;
  const entries = normalizeStored(stored.entries);
  const at = commit.id === null ? -1 : entries.findIndex((e) => isReadableEntry(e) && e.id === commit.id);
  if (at >= 0) {
    const old = entries[at] as DictionaryEntry;
    if (old.word === word && (old.spokenAs ?? "") === spokenAs) return null;
    const next: DictionaryEntry = { ...old, word, updatedAt: now };
    if (spokenAs) next.spokenAs = spokenAs;
    else delete next.spokenAs;
    return { entries: entries.map((e, i) => (i === at ? next : e)), remembered: stored.remembered };
  }
  if (entries.length >= DICTIONARY_LIMIT) return null;
  const added: DictionaryEntry = { id: newId(), word, ...(spokenAs ? { spokenAs } : {}), updatedAt: now, addedAt: now };
  return { entries: [...entries, added], remembered: stored.remembered };
}

/** The stored lists without one word; its id leaves the remembered ids in the same write. */
export function withDeleted(stored: StoredDictionary, id: string): StoredDictionary {
  return {
    entries: normalizeStored(stored.entries).filter((e) => !(isReadableEntry(e) && e.id === id)),
    remembered: stored.remembered.filter((r) => r !== id),
  };
}

/** "shiv awn, sha vaun" as its non-empty forms. */
export function spokenForms(spokenAs: string | undefined): string[] {
  return (spokenAs ?? "")
    .split(",")
    .map((f) => f.trim())
    .filter(Boolean);
}

export type DictionarySort = "newest" | "az";
const base = new Intl.Collator(undefined, { sensitivity: "base" });
const plain = new Intl.Collator();

/** The rows shown for a search and a sort. */
export function visibleEntries(entries: readonly DictionaryEntry[], search: string, sort: DictionarySort): DictionaryEntry[] {
  const needle = search.trim().toLowerCase();
  const kept = entries.filter((e) => !needle || e.word.toLowerCase().includes(needle) || (e.spokenAs ?? "").toLowerCase().includes(needle));
  return sort === "az"
    ? [...kept].sort((a, b) => base.compare(a.word, b.word))
    : [...kept].sort((a, b) => plain.compare(b.updatedAt ?? "", a.updatedAt ?? ""));
}

export const sameWord = (a: string, b: string) => base.compare(a, b) === 0;

export const LISTENED_MAX = 50;

/**
 * The ids whose words the recognizer listens for, in the order it ranks them: words Fix spelling
 * did not add first, then the newest; a word over 20 characters or one already taken (ignoring
 * case) is skipped; at most 50.
 */
export function listenedForIds(entries: readonly DictionaryEntry[], rememberedIds: readonly unknown[]): string[] {
  const remembered = new Set(rememberedIds);
  const ranked = [...entries].sort((a, b) => {
    const group = Number(remembered.has(a.id)) - Number(remembered.has(b.id));
    if (group !== 0) return group;
    const ua = a.updatedAt ?? "";
    const ub = b.updatedAt ?? "";
    return ua === ub ? 0 : ua > ub ? -1 : 1;
  });
  const taken = new Set<string>();
  const ids: string[] = [];
  for (const entry of ranked) {
    if (ids.length >= LISTENED_MAX) break;
    const word = entry.word.trim();
    if (!word || Array.from(word).length > WORD_MAX) continue;
    const folded = word.toLowerCase();
    if (taken.has(folded)) continue;
    taken.add(folded);
    ids.push(entry.id);
  }
  return ids;
}

/** What another window asks with "dictionary-remember": a word from a recent dictation. */
export interface RememberRequest {
  requestId: string;
  word: string;
  spokenAs: string;
}

export function parseRememberRequest(payload: unknown): RememberRequest | null {
  if (!isRecord(payload) || typeof payload.requestId !== "string" || typeof payload.word !== "string") return null;
  return { requestId: payload.requestId, word: payload.word, spokenAs: typeof payload.spokenAs === "string" ? payload.spokenAs : "" };
}

/**
 * The stored lists after Fix spelling remembered a word, with the id of its entry, or null when
 * nothing may be written (a blank word, or a new word for a full dictionary). A word already there
 * in other capitals keeps its spelling, its id and a spoken form it has; only a new entry joins the
 * remembered ids.
 */
export function withRemembered(
  stored: StoredDictionary,
  request: RememberRequest,
  now: string,
  newId: () => string,
): (StoredDictionary & { id: string }) | null {
  const word = request.word.trim();
  if (!word) return null;
  const entries = normalizeStored(stored.entries);
  const folded = word.toLowerCase();
  const at = entries.findIndex((e) => isReadableEntry(e) && e.word.toLowerCase() === folded);
  if (at >= 0) {
    const old = entries[at] as DictionaryEntry;
    const spokenAs = old.spokenAs?.trim() ? old.spokenAs : request.spokenAs.trim();
    const next: DictionaryEntry = { ...old, updatedAt: now, ...(spokenAs ? { spokenAs } : {}) };
    return { entries: entries.map((e, i) => (i === at ? next : e)), remembered: stored.remembered, id: old.id };
  }
  if (entries.length >= DICTIONARY_LIMIT) return null;
  const id = newId();
  const spokenAs = request.spokenAs.trim();
  return {
    entries: [...entries, { id, word, ...(spokenAs ? { spokenAs } : {}), updatedAt: now }],
    remembered: [...stored.remembered, id],
    id,
  };
}

// The personal dictionary as the main window keeps it: one queue for every write (the pages'
// edits and the menu-bar popover's spelling fixes), so writes never interleave, and the rules for
// remembering a word the user spelled.
//
//   const queue = new TaskQueue();
//   const reply = await queue.run(() => rememberAndWrite(effects, copy, request));
import { isRecord } from "../bridge/protocol";
import { isWellFormedDictionaryEntry, normalizeDictionaryEntries, PERSONAL_DICTIONARY_KEY, type DictionaryEntry } from "./rules";
import type { SettingsStore } from "./store";

export const REMEMBERED_IDS_KEY = "rememberedDictionaryIds";
export const DICTIONARY_LIMIT = 200;
export const LISTENED_WORDS = 50;
export const LISTENED_WORD_MAX_CHARS = 20;
export const DICTIONARY_REMEMBER = "dictionary-remember";
export const DICTIONARY_REMEMBERED = "dictionary-remembered";

/** Runs tasks one after another; each starts once the previous one settled, however it ended. */
export class TaskQueue {
  private tail: Promise<unknown> = Promise.resolve();

  run<T>(task: () => Promise<T>): Promise<T> {
    const result = this.tail.then(task, task);
    this.tail = result.catch(() => {});
    return result;
  }
}

export interface DictionaryCopy {
  entries: DictionaryEntry[];
  rememberedIds: string[];
}

export async function loadDictionary(store: SettingsStore): Promise<DictionaryCopy> {
  const stored = await store.get(PERSONAL_DICTIONARY_KEY);
  const ids = await store.get(REMEMBERED_IDS_KEY);
  return {
    entries: Array.isArray(stored) ? normalizeDictionaryEntries(stored.filter(isWellFormedDictionaryEntry)) : [],
    rememberedIds: Array.isArray(ids) ? ids.filter((id): id is string => typeof id === "string") : [],
  };
}

/** The ids whose words recognition listens for: not-remembered first, newest first, 50 distinct short words. */
export function listenedForIds(entries: readonly DictionaryEntry[], rememberedIds: readonly string[]): Set<string> {
  const remembered = new Set(rememberedIds);
  const ordered = [...entries].sort((a, b) => {
    const ra = remembered.has(a.id) ? 1 : 0;
    const rb = remembered.has(b.id) ? 1 : 0;
    if (ra !== rb) return ra - rb;
    const ua = a.updatedAt ?? "";
    const ub = b.updatedAt ?? "";
    return ua === ub ? 0 : ua > ub ? -1 : 1;
  });
  const taken = new Set<string>();
  const ids = new Set<string>();
  for (const entry of ordered) {
    if (ids.size >= LISTENED_WORDS) break;
    if (Array.from(entry.word).length > LISTENED_WORD_MAX_CHARS) continue;
    const folded = entry.word.toLowerCase();
    if (taken.has(folded)) continue;
    taken.add(folded);
    ids.add(entry.id);
  }
  return ids;
}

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
 * The dictionary after remembering a word, or null when nothing may be written (a blank word, or
 * a new word for a full dictionary). A word already present in other capitals keeps its spelling.
 */
export function rememberWord(
  copy: DictionaryCopy,
  request: RememberRequest,
  now: string,
  newId: () => string = () => crypto.randomUUID(),
): (DictionaryCopy & { id: string }) | null {
  const word = request.word.trim();
  if (!word) return null;
  const existing = copy.entries.find((e) => e.word.toLowerCase() === word.toLowerCase());
  if (existing) {
    const spokenAs = existing.spokenAs?.trim() ? existing.spokenAs : request.spokenAs;
    const entries = copy.entries.map((e) => (e === existing ? { ...e, updatedAt: now, ...(spokenAs ? { spokenAs } : {}) } : e));
    return { entries, rememberedIds: copy.rememberedIds, id: existing.id };
  }
  if (copy.entries.length >= DICTIONARY_LIMIT) return null;
  const id = newId();
  return {
    entries: [...copy.entries, { id, word, spokenAs: request.spokenAs, updatedAt: now }],
    rememberedIds: [...copy.rememberedIds, id],
    id,
  };
}

export interface DictionaryWriteEffects {
  store: SettingsStore;
  emit: (event: string, payload: unknown) => Promise<void>;
  dispatchLocal: (key: string) => void;
}

/** Stores both keys before one save, then announces the dictionary (only it). */
export async function writeDictionary(effects: DictionaryWriteEffects, next: DictionaryCopy): Promise<DictionaryCopy> {
  const entries = normalizeDictionaryEntries(next.entries);
  await effects.store.set(PERSONAL_DICTIONARY_KEY, entries);
  await effects.store.set(REMEMBERED_IDS_KEY, next.rememberedIds);
  await effects.store.save();
  await effects.emit("setting-changed", { key: PERSONAL_DICTIONARY_KEY, value: entries });
  effects.dispatchLocal(PERSONAL_DICTIONARY_KEY);
  return { entries, rememberedIds: next.rememberedIds };
}

/** Remembers the word if it may, and answers what to reply with; the copy is replaced when written. */
export async function rememberAndWrite(
  effects: DictionaryWriteEffects,
  current: () => DictionaryCopy,
  replace: (copy: DictionaryCopy) => void,
  request: RememberRequest,
  now: () => string = () => new Date().toISOString(),
): Promise<{ requestId: string; ok: boolean; listening: boolean }> {
  const next = rememberWord(current(), request, now());
  if (!next) return { requestId: request.requestId, ok: false, listening: false };
  try {
    const written = await writeDictionary(effects, next);
    replace(written);
    return { requestId: request.requestId, ok: true, listening: listenedForIds(written.entries, written.rememberedIds).has(next.id) };
  } catch (failure) {
    console.warn("Remember spelling failed", failure);
    return { requestId: request.requestId, ok: false, listening: false };
  }
}

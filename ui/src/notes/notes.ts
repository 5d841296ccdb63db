// The rules of the user's notes: the stored records, tags and their colours, titles, the list's
// filters and groups. Pure functions; the page state (useNotes) and the views use them.
import { isRecord } from "../bridge/protocol";
import { ageGroupLabel, daysBetween } from "../dates/calendar";
import { LOCAL_NOTES_KEY, isWellFormedNote, newestFirst, noteTitleFromBody, UNTITLED_NOTE } from "../store/rules";

export { LOCAL_NOTES_KEY, noteTitleFromBody, UNTITLED_NOTE };
export const TAG_COLORS_KEY = "tagColors";

/** One element of "localNotes". Members this program does not know are kept as they are. */
export interface LocalNote {
  id: string;
  title?: string;
  body: string;
  updatedAt: string;
  category?: string;
  color?: string;
  [other: string]: unknown;
}

/** The editable copy of the open note; empty text for anything unset. */
export interface NoteDraft {
  title: string;
  body: string;
  category: string;
  color: string;
}

export type SaveState = "saved" | "saving" | "error";

export const EMPTY_DRAFT: NoteDraft = { title: "", body: "", category: "", color: "" };

export const TAG_PALETTE = [
  { id: "yellow", label: "Yellow", hex: "#f4d35e" },
  { id: "orange", label: "Orange", hex: "#f6a15b" },
  { id: "pink", label: "Pink", hex: "#f28bb3" },
  { id: "purple", label: "Purple", hex: "#b89cf5" },
  { id: "blue", label: "Blue", hex: "#78b9ff" },
  { id: "green", label: "Green", hex: "#7fd6a8" },
] as const;
export type PaletteId = (typeof TAG_PALETTE)[number]["id"];
export type TagColors = Record<string, PaletteId>;

export const CATEGORY_MAX = 32;
export const AUTO_TITLE_MIN_WORDS = 8;

export const isPaletteId = (value: unknown): value is PaletteId => TAG_PALETTE.some((p) => p.id === value);
export const paletteEntry = (id: string) => TAG_PALETTE.find((p) => p.id === id) ?? TAG_PALETTE[0];
export const paletteIdOfHex = (hex: string) => TAG_PALETTE.find((p) => p.hex.toLowerCase() === hex.toLowerCase())?.id;

/** The notes of a stored "localNotes" value that can be shown, newest first. */
export function readableNotes(stored: unknown): LocalNote[] {
  return Array.isArray(stored) ? newestFirst(stored.filter(isWellFormedNote) as LocalNote[]) : [];
}

/** The palette colours of a stored "tagColors" value; anything else is left out. */
export function readTagColors(stored: unknown): TagColors {
  if (!isRecord(stored)) return {};
  return Object.fromEntries(Object.entries(stored).filter(([, v]) => isPaletteId(v))) as TagColors;
}

export const draftOf = (note: LocalNote): NoteDraft => ({
  title: typeof note.title === "string" ? note.title : "",
  body: note.body,
  category: typeof note.category === "string" ? note.category : "",
  color: typeof note.color === "string" ? note.color : "",
});

export const isBlank = (text: string) => text.trim() === "";
export const wordsIn = (text: string) => text.split(/\s+/).filter(Boolean).length;

// ---------------------------------------------------------------------------
// Categories and colours

/** A tag as the account service or the user wrote it, made into one short capitalised name. */
export function normalizeCategory(text: unknown): string {
  if (typeof text !== "string") return "";
  let s = (text.split(/\r\n|\r|\n/)[0] ?? "").trim();
  s = s.replace(/^category:\s*/i, "");
  s = s.replace(/^["'`“”‘’]+/, "").replace(/["'`“”‘’.,;:!]+$/, "");
  s = s.replace(/\s+/g, " ").trim();
  s = Array.from(s).slice(0, CATEGORY_MAX).join("").trim();
  return s ? s[0]!.toUpperCase() + s.slice(1) : "";
}

const singular = (name: string) => name.toLowerCase().replace(/s$/, "");

/** An existing name that is the same word (letter case and one final "s" aside), else the text normalised. */
export function matchCategory(text: unknown, names: readonly string[]): string {
  const normal = normalizeCategory(text);
  if (!normal) return "";
  return names.find((name) => singular(name) === singular(normal)) ?? normal;
}

const byCountThenName = (a: { name: string; count: number }, b: { name: string; count: number }) =>
  b.count - a.count || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);

export function categoryCounts(notes: readonly LocalNote[]): Array<{ name: string; count: number }> {
  const counts = new Map<string, number>();
  for (const note of notes) {
    const name = typeof note.category === "string" ? note.category.trim() : "";
    if (name) counts.set(name, (counts.get(name) ?? 0) + 1);
  }
  return [...counts].map(([name, count]) => ({ name, count })).sort(byCountThenName);
}

/** Note categories merged with tags used elsewhere, ignoring case (the first spelling is kept). */
export function tagVocabulary(
  notes: readonly LocalNote[],
  elsewhere: ReadonlyArray<{ name: string; count: number }> = [],
): Array<{ name: string; count: number }> {
  const merged = new Map<string, { name: string; count: number }>();
  for (const tag of [...categoryCounts(notes), ...elsewhere]) {
    const name = tag.name.trim();
    if (!name) continue;
    const known = merged.get(name.toLowerCase());
    if (known) known.count += tag.count;
    else merged.set(name.toLowerCase(), { name, count: tag.count });
  }
  return [...merged.values()].sort(byCountThenName);
}

/** The colour most notes of this exact category wear; the earlier palette colour on a tie. */
export function dominantColor(notes: readonly LocalNote[], category: string): PaletteId | undefined {
  const counts = new Map<PaletteId, number>();
  for (const note of notes) {
    if (typeof note.category === "string" && note.category.trim() === category && isPaletteId(note.color)) {
      counts.set(note.color, (counts.get(note.color) ?? 0) + 1);
    }
  }
  let best: PaletteId | undefined;
  for (const { id } of TAG_PALETTE) if ((counts.get(id) ?? 0) > (best ? counts.get(best)! : 0)) best = id;
  return best;
}

/** The colour a category gets: the one it already wears, else the one fewest other categories wear. */
export function pickCategoryColor(category: string, notes: readonly LocalNote[]): PaletteId | undefined {
  const name = category.trim();
  if (!name) return undefined;
  const own = dominantColor(notes, name);
  if (own) return own;
  const used = new Map<PaletteId, number>();
  for (const { name: other } of categoryCounts(notes)) {
    if (other === name) continue;
    const color = dominantColor(notes, other);
    if (color) used.set(color, (used.get(color) ?? 0) + 1);
  }
  let least: PaletteId = TAG_PALETTE[0].id;
  for (const { id } of TAG_PALETTE) if ((used.get(id) ?? 0) < (used.get(least) ?? 0)) least = id;
  return least;
}

/** Whether a note's colour is the automatic one of its category (so it follows a change of category). */
export function colorFollowsCategory(note: LocalNote, notes: readonly LocalNote[]): boolean {
  if (!note.color) return true;
  if (!note.category) return false;
  const category = note.category.trim();
  const others = notes.filter((n) => n.id !== note.id);
  return note.color === dominantColor(others, category) || note.color === dominantColor(notes, category);
}

export function hashTagColor(name: string): PaletteId {
  let h = 0;
  for (const ch of name.trim().toLowerCase()) h = (h * 31 + ch.charCodeAt(0)) >>> 0;
  return TAG_PALETTE[h % TAG_PALETTE.length]!.id;
}

export function tagColorId(name: string, tagColors: TagColors, notes: readonly LocalNote[]): PaletteId {
  const key = name.trim().toLowerCase();
  const stored = tagColors[key];
  if (stored) return stored;
  const used = notes.find((n) => typeof n.category === "string" && n.category.trim().toLowerCase() === key);
  if (used) return pickCategoryColor(used.category!, notes) ?? TAG_PALETTE[0].id;
  return hashTagColor(name);
}

// ---------------------------------------------------------------------------
// Saving

/** What saving a draft makes of the note, given the stored list: the note and the colour chosen. */
export function noteFromDraft(id: string, draft: NoteDraft, stored: readonly LocalNote[], now: string): LocalNote {
  const category = normalizeCategory(draft.category);
  const before = stored.find((n) => n.id === id);
  let color = draft.color;
  const categoryChanged = before !== undefined && normalizeCategory(before.category) !== category;
  const pickedByHand = draft.color !== "" && draft.color !== (before?.color ?? "");
  if (category && before && categoryChanged && !pickedByHand) {
    if (!draft.color || colorFollowsCategory(before, stored)) color = pickCategoryColor(category, stored) ?? draft.color;
  }
  const { category: _c, color: _k, ...rest } = before ?? ({} as Partial<LocalNote>);
  const note: LocalNote = {
    ...rest,
    id,
    title: draft.title.trim() || noteTitleFromBody(draft.body),
    body: draft.body,
    updatedAt: now,
  };
  if (category) note.category = category;
  if (color) note.color = color;
  return note;
}

/** The title a draft would be stored with. */
export const effectiveTitle = (draft: NoteDraft) => draft.title.trim() || noteTitleFromBody(draft.body);

/**
 * Whether the draft holds something the stored note does not. A note not stored yet is dirty as
 * soon as anything is typed into it; an empty new note leaves no trace.
 */
export function isDirty(draft: NoteDraft, stored: LocalNote | undefined): boolean {
  if (!stored) return !isBlank(draft.title) || !isBlank(draft.body);
  const old = draftOf(stored);
  return (
    effectiveTitle(draft) !== (old.title.trim() || noteTitleFromBody(old.body)) ||
    draft.body !== old.body ||
    normalizeCategory(draft.category) !== normalizeCategory(old.category) ||
    draft.color !== old.color
  );
}

/**
 * The stored array with `note` in place of the element with its id, newest first. Elements this
 * program cannot read stay, after the readable ones.
 */
export function withNote(stored: readonly unknown[], note: LocalNote): unknown[] {
  const readable = stored.filter(isWellFormedNote) as LocalNote[];
  const others = stored.filter((e) => !isWellFormedNote(e));
  return [...newestFirst([note, ...readable.filter((n) => n.id !== note.id)]), ...others];
}

export function withoutNote(stored: readonly unknown[], id: string): unknown[] | null {
  const next = stored.filter((e) => !(isWellFormedNote(e) && e.id === id));
  return next.length === stored.length ? null : next;
}

/** An account answer applied to a stored note: only its automatic title and a missing category. */
export function withGeneratedMetadata(
  note: LocalNote,
  answer: { title?: string; category?: string },
  stored: readonly LocalNote[],
  now: string,
): LocalNote | null {
  const next: LocalNote = { ...note };
  let changed = false;
  if (answer.title && (note.title ?? "") === noteTitleFromBody(note.body) && answer.title !== note.title) {
    next.title = answer.title;
    changed = true;
  }
  const names = categoryCounts(stored).map((c) => c.name);
  const category = answer.category ? matchCategory(answer.category, names) : "";
  if (category && !note.category) {
    next.category = category;
    if (!note.color) {
      const color = pickCategoryColor(category, stored);
      if (color) next.color = color;
    }
    changed = true;
  }
  if (!changed) return null;
  next.updatedAt = now;
  return next;
}

// ---------------------------------------------------------------------------
// The list

export const UNTAGGED = "\u0000untagged";

export function filterNotes(notes: readonly LocalNote[], query: string, tag: string): LocalNote[] {
  const needle = query.trim().toLowerCase();
  return notes.filter((note) => {
    const category = typeof note.category === "string" ? note.category.trim() : "";
    if (tag === UNTAGGED ? category !== "" : tag !== "" && category !== tag) return false;
    if (!needle) return true;
    return [note.title ?? "", note.body, category].some((text) => text.toLowerCase().includes(needle));
  });
}

export function noteGroupLabel(updatedAt: string, now: Date, locale?: string): string {
  const then = new Date(updatedAt);
  return Number.isNaN(then.getTime()) ? "Earlier" : ageGroupLabel(then, now, locale);
}

/** The list cut into its age groups, in list order. */
export function groupNotes(notes: readonly LocalNote[], now: Date, locale?: string) {
  const groups: Array<{ label: string; notes: LocalNote[] }> = [];
  for (const note of notes) {
    const label = noteGroupLabel(note.updatedAt, now, locale);
    const last = groups[groups.length - 1];
    if (last?.label === label) last.notes.push(note);
    else groups.push({ label, notes: [note] });
  }
  return groups;
}

/** The short date of a list row: the time today, the weekday this week, else month and day. */
export function rowDate(updatedAt: string, now: Date, locale?: string): string {
  const then = new Date(updatedAt);
  if (Number.isNaN(then.getTime())) return "";
  const days = daysBetween(then, now);
  if (days <= 0) return then.toLocaleTimeString(locale, { hour: "numeric", minute: "2-digit" });
  if (days < 7) return then.toLocaleDateString(locale, { weekday: "short" });
  return then.toLocaleDateString(locale, { month: "short", day: "numeric" });
}

/** The Markdown body as plain running text. */
export function previewText(markdown: string): string {
  return markdown
    .replace(/^[ \t]*#{1,6}\s+/gm, "")
    .replace(/^\s*(?:[-*+]|\d+\.)\s+/gm, "")
    .replace(/\*\*(.+?)\*\*|__(.+?)__/g, (_m, a, b) => a ?? b)
    .replace(/\*(.+?)\*|_(.+?)_/g, (_m, a, b) => a ?? b)
    .replace(/\s+/g, " ")
    .trim();
}

export function wordCountLabel(body: string): string {
  const n = wordsIn(previewText(body));
  return `${n} ${n === 1 ? "word" : "words"}`;
}

/** The stored array with every note of this tag (ignoring case) in `color`, or null when none changes. */
export function recolored(stored: readonly unknown[], tag: string, color: PaletteId, now: string): unknown[] | null {
  const key = tag.trim().toLowerCase();
  let changed = false;
  const next = stored.map((e) => {
    if (!isWellFormedNote(e)) return e;
    const note = e as LocalNote;
    if (typeof note.category !== "string" || note.category.trim().toLowerCase() !== key || note.color === color) return e;
    changed = true;
    return { ...note, color, updatedAt: now };
  });
  if (!changed) return null;
  const readable = next.filter(isWellFormedNote) as LocalNote[];
  return [...newestFirst(readable), ...next.filter((e) => !isWellFormedNote(e))];
}

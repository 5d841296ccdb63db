// The three lists the account keeps in step with "settings.json" (dictionary, cues, notes): how a
// local entry becomes the wire record of "sync_account_data" and back, and the settings keys that
// belong to each list.
//
//   const kind = LIST_KINDS.dictionary;
//   const records = localRecords(kind, stored, passTime, () => crypto.randomUUID());
//   const entries = localEntries(kind, result, stored);   // live records, in the list's order
import { isRecord } from "../bridge/protocol";

export type ListKind = "dictionary" | "snippets" | "notes";
export type SyncedListKey = "personalDictionary" | "spokenSnippets" | "localNotes";

/** A record as "sync_account_data" carries it; the kind's own members ride along. */
export interface AccountDataRecord {
  id: string;
  client_updated_at: string;
  deleted_at: string | null;
  [member: string]: unknown;
}

export interface ListKindInfo {
  kind: ListKind;
  /** The list in the settings file. */
  key: SyncedListKey;
  /** Holds the user id that the stored list belongs to. */
  ownerKey: string;
  /** Followed by ":" and the user id: the records the service last returned. */
  snapshotPrefix: string;
}

export const LIST_KINDS: Readonly<Record<ListKind, ListKindInfo>> = {
  dictionary: {
    kind: "dictionary",
    key: "personalDictionary",
    ownerKey: "accountDictionaryOwnerUserId",
    snapshotPrefix: "accountDictionarySyncSnapshot",
  },
  snippets: {
    kind: "snippets",
    key: "spokenSnippets",
    ownerKey: "accountSnippetsOwnerUserId",
    snapshotPrefix: "accountSnippetsSyncSnapshot",
  },
  notes: { kind: "notes", key: "localNotes", ownerKey: "accountNotesOwnerUserId", snapshotPrefix: "accountNotesSyncSnapshot" },
};

/** The kinds in the order the full sync runs them. */
export const LIST_ORDER: readonly ListKind[] = ["dictionary", "snippets", "notes"];

export function kindOfKey(key: string): ListKindInfo | null {
  return LIST_ORDER.map((kind) => LIST_KINDS[kind]).find((info) => info.key === key) ?? null;
}

export const snapshotKey = (info: ListKindInfo, userId: string) => `${info.snapshotPrefix}:${userId}`;

const isText = (value: unknown): value is string => typeof value === "string";
const isBlank = (value: unknown) => !isText(value) || value.trim() === "";
const trimmedOrNull = (value: unknown) => (isBlank(value) ? null : (value as string).trim());

/** The instant of an ISO text, or null when it does not parse. */
export function instant(value: unknown): number | null {
  if (!isText(value)) return null;
  const ms = Date.parse(value);
  return Number.isNaN(ms) ? null : ms;
}

/** Only objects with a text id count as records; anything else the service sends is left alone. */
export function asRecords(value: unknown): AccountDataRecord[] {
  if (!Array.isArray(value)) return [];
  return value.filter((r): r is AccountDataRecord => isRecord(r) && isText(r.id));
}

export const isTombstone = (record: AccountDataRecord) => record.deleted_at !== null && record.deleted_at !== undefined && record.deleted_at !== "";

/**
 * The entries of the stored list that take part in a pass, as records: each stamped with its
 * "updatedAt" when that is a date, else the pass time.
 */
export function localRecords(info: ListKindInfo, stored: readonly unknown[], passTime: string, newId: () => string): AccountDataRecord[] {
  const stamp = (entry: Record<string, unknown>) => ({
    client_updated_at: instant(entry.updatedAt) === null ? passTime : (entry.updatedAt as string),
    deleted_at: null,
  });
  const out: AccountDataRecord[] = [];
  for (const entry of stored) {
    if (!isRecord(entry)) continue;
    switch (info.kind) {
      case "dictionary":
        if (isBlank(entry.word)) continue;
        out.push({
          id: isText(entry.id) ? entry.id : newId(),
          term: (entry.word as string).trim(),
          spoken_as: trimmedOrNull(entry.spokenAs),
          replacement: trimmedOrNull(entry.replacement),
          ...stamp(entry),
        });
        break;
      case "snippets":
        if (!isText(entry.id) || isBlank(entry.trigger) || !isText(entry.expansion)) continue;
        out.push({ id: entry.id, trigger: (entry.trigger as string).trim(), expansion: entry.expansion, ...stamp(entry) });
        break;
      case "notes": {
        if (!isText(entry.id) || !isText(entry.body)) continue;
        const text = (value: unknown) => (isText(value) ? value : "");
        out.push({ id: entry.id, title: text(entry.title), body: entry.body, category: text(entry.category), color: text(entry.color), ...stamp(entry) });
        break;
      }
    }
  }
  return out;
}

const nonEmpty = (name: string, value: unknown) => (isText(value) && value !== "" ? { [name]: value } : {});

function toEntry(info: ListKindInfo, record: AccountDataRecord, localById: ReadonlyMap<string, Record<string, unknown>>) {
  const updatedAt = record.client_updated_at;
  switch (info.kind) {
    case "dictionary":
      return {
        id: record.id,
        word: record.term,
        ...nonEmpty("spokenAs", record.spoken_as),
        ...nonEmpty("replacement", record.replacement),
        updatedAt,
        ...(record.created_at !== undefined && record.created_at !== null ? { addedAt: record.created_at } : {}),
      };
    case "snippets":
      return { id: record.id, trigger: record.trigger, expansion: record.expansion, updatedAt };
    case "notes": {
      const local = localById.get(record.id);
      const pick = (name: "category" | "color") => nonEmpty(name, isText(record[name]) ? record[name] : local?.[name]);
      return { id: record.id, title: record.title, body: record.body, updatedAt, ...pick("category"), ...pick("color") };
    }
  }
}

/** Newest "updatedAt" first; the dictionary keeps the order it is given. */
export function ordered(info: ListKindInfo, entries: Array<Record<string, unknown>>): Array<Record<string, unknown>> {
  if (info.kind === "dictionary") return entries;
  const at = (entry: Record<string, unknown>) => instant(entry.updatedAt) ?? -Infinity;
  return [...entries].sort((a, b) => at(b) - at(a));
}

/** The live records as the list's local entries, ordered; `stored` lends notes their category and colour. */
export function localEntries(info: ListKindInfo, records: readonly AccountDataRecord[], stored: readonly unknown[]): Array<Record<string, unknown>> {
  const localById = new Map<string, Record<string, unknown>>();
  for (const entry of stored) if (isRecord(entry) && isText(entry.id)) localById.set(entry.id, entry);
  return ordered(
    info,
    records.filter((record) => !isTombstone(record)).map((record) => toEntry(info, record, localById)),
  );
}

// The cloud sync of the account: keeps the shared settings and the dictionary, cues and notes in
// "settings.json" in step with the account service. Records carry the time of their last local
// change, the newer side wins, deletions travel as tombstones, and a per-user snapshot of the
// last server state tells a local deletion from an entry never synced.
//
//   const sync = createAccountSync({ store, lists, command, emit });
//   await sync.reconcileAccount(accountState, userId);   // after each account-state read
//   await sync.syncList("spokenSnippets", userId);       // after a local edit of the cues
//   await sync.pushSharedSettings(["measurementSystem"]);
//
// Passes of one list run one after another. A pass reads the list at its start and writes it at
// its end, on the list's write queue (ui/src/lists), so the page's own edits never interleave
// with it; whatever the user changed in between (added, edited, deleted) is laid over the
// service's answer before the pass writes, and the next pass, which that edit started, sends
// it. The write is a compare-and-set against what it read just before (writeIfUnchanged), so an
// edit another window makes at that moment is laid over the answer too instead of being
// overwritten. No local edit is lost to a pass, whether or not a later pass succeeds.
//
// A stored list that belongs to another user is emptied before any pass for this user, so one
// user's entries never travel to another user's account.
import { isRecord } from "../bridge/protocol";
import type { SettingsStore } from "../store/settingsStore";
import { writeIfUnchanged, type TaskQueue } from "../lists/listSetting";
import {
  asRecords,
  instant,
  isTombstone,
  kindOfKey,
  LIST_KINDS,
  LIST_ORDER,
  localEntries,
  localRecords,
  ordered,
  snapshotKey,
  type AccountDataRecord,
  type ListKind,
  type ListKindInfo,
} from "./records";

export const ACCOUNT_UNAVAILABLE = "Account unavailable";
export const SETTING_CHANGED = "setting-changed";

/** The shared setting keys, in the order they are reconciled. */
export const SHARED_SETTING_KEYS = ["language", "translationTargetLanguage", "measurementSystem", "userProfile"] as const;
export const PROFILE_OWNER_KEY = "accountUserProfileOwnerUserId";

export type AccountSyncCommand = "native_auth_account_operation" | "meetings_sync";

export interface AccountSyncDeps {
  store: Pick<SettingsStore, "get" | "set" | "setIfUnchanged" | "save">;
  /** The window's list writer; a pass reads and writes a list on its queue for that key. */
  lists: { queue(key: string): TaskQueue };
  command(cmd: AccountSyncCommand, args?: Record<string, unknown>): Promise<unknown>;
  /** Announces to every window and the core. */
  emit(event: string, payload: unknown): Promise<void>;
  now?: () => Date;
  newId?: () => string;
}

export interface AccountSync {
  /** {data, error: null}, or a failure with "Account unavailable" whatever went wrong. */
  runAccountOperation(operation: string, options?: { body?: unknown }): Promise<{ data: unknown; error: null }>;
  /** "sync_account_data": the service's whole list of the kind after the changes. */
  exchangeAccountData(kind: ListKind, changes?: AccountDataRecord[]): Promise<AccountDataRecord[]>;
  readSharedSettings(keys?: readonly string[]): Promise<Record<string, unknown>>;
  pushSharedSettings(keys?: readonly string[]): Promise<void>;
  /** One pass of one list; `records`, when given, are the service's current ones (no fetch). */
  syncDictionary(userId: string, records?: unknown): Promise<void>;
  syncSnippets(userId: string, records?: unknown): Promise<void>;
  syncNotes(userId: string, records?: unknown): Promise<void>;
  /** The pass of the list stored under `key` ("personalDictionary", "spokenSnippets", "localNotes"). */
  syncList(key: string, userId: string, records?: unknown): Promise<void>;
  /** The full sync after an account-state read: shared settings, the three lists, then the meetings. */
  reconcileAccount(accountState: unknown, userId: string): Promise<void>;
}

const asList = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const hasValue = (value: unknown) => value !== undefined && value !== null;
const isText = (value: unknown): value is string => typeof value === "string";

/**
 * The current list with the edits made since `base` was read laid over the pass's `written`
 * entries: edited entries replace theirs, deleted ones stay out, new ones are added (at the end,
 * where the pages add them; cues and notes are then ordered newest first).
 */
export function withLocalEdits(info: ListKindInfo, base: readonly unknown[], current: readonly unknown[], written: Array<Record<string, unknown>>): unknown[] {
  const unchanged = new Set(base.map((entry) => JSON.stringify(entry)));
  const edited = current.filter((entry) => !unchanged.has(JSON.stringify(entry)));
  const currentIds = new Set(current.filter(isRecord).map((entry) => entry.id).filter(isText));
  const removed = new Set(base.filter(isRecord).map((entry) => entry.id).filter((id): id is string => isText(id) && !currentIds.has(id)));
  if (edited.length === 0 && removed.size === 0) return written;
  const editedById = new Map<string, unknown>();
  for (const entry of edited) if (isRecord(entry) && isText(entry.id)) editedById.set(entry.id, entry);
  const out: unknown[] = written.filter((entry) => !removed.has(entry.id as string)).map((entry) => editedById.get(entry.id as string) ?? entry);
  const placed = new Set(out.filter(isRecord).map((entry) => entry.id));
  for (const entry of edited) if (!isRecord(entry) || !placed.has(entry.id)) out.push(entry);
  return [...ordered(info, out.filter(isRecord)), ...out.filter((entry) => !isRecord(entry))];
}

/**
 * `value` with the stored elements a pass cannot send kept at its end (elements that are not
 * entries, blank words, a newer version's notes): the account never sees them, so the service's
 * answer cannot hold them, yet they are the user's and stay stored. An entry whose id the pass
 * deleted on the service (a synced word or trigger made blank here) goes with that deletion.
 */
export function withUnsent(info: ListKindInfo, current: readonly unknown[], value: unknown[], deleted: ReadonlySet<string> = new Set()): unknown[] {
  const unsent = current.filter(
    (entry) =>
      !value.includes(entry) &&
      localRecords(info, [entry], "", () => "").length === 0 &&
      !(isRecord(entry) && isText(entry.id) && deleted.has(entry.id)),
  );
  return unsent.length === 0 ? value : [...value, ...unsent];
}

class KeyedQueues {
  private readonly tails = new Map<string, Promise<unknown>>();

  run<T>(key: string, task: () => Promise<T>): Promise<T> {
    const tail = this.tails.get(key) ?? Promise.resolve();
    const result = tail.then(task, task);
    const settled = result.catch(() => {});
    this.tails.set(key, settled);
    void settled.then(() => {
      if (this.tails.get(key) === settled) this.tails.delete(key);
    });
    return result;
  }
}

export function createAccountSync(deps: AccountSyncDeps): AccountSync {
  const { store } = deps;
  const now = deps.now ?? (() => new Date());
  const newId = deps.newId ?? (() => crypto.randomUUID());
  const passes = new KeyedQueues();

  async function runAccountOperation(operation: string, options?: { body?: unknown }) {
    try {
      const data = await deps.command("native_auth_account_operation", { operation, body: options?.body ?? {} });
      return { data, error: null };
    } catch {
      throw new Error(ACCOUNT_UNAVAILABLE);
    }
  }

  async function exchangeAccountData(kind: ListKind, changes: AccountDataRecord[] = []) {
    const { data } = await runAccountOperation("sync_account_data", { body: { kind, changes } });
    return isRecord(data) ? asRecords(data.records) : [];
  }

  async function readSharedSettings(keys: readonly string[] = SHARED_SETTING_KEYS) {
    const values: Record<string, unknown> = {};
    for (const key of keys) {
      const value = await store.get(key);
      if (hasValue(value)) values[key] = value;
    }
    return values;
  }

  async function pushSharedSettings(keys: readonly string[] = SHARED_SETTING_KEYS) {
    const patch = await readSharedSettings(keys);
    await runAccountOperation("sync_settings", { body: { scope: "shared", patch, client_updated_at: now().toISOString() } });
  }

  /** Reads the list (emptied first when it belongs to another user) and this user's snapshot. */
  async function begin(info: ListKindInfo, userId: string) {
    const owner = await store.get(info.ownerKey);
    if (isText(owner) && owner !== "" && owner !== userId) {
      await store.set(info.key, []);
      await store.save();
      // The core and the pages must stop showing the other user's entries even if the pass fails.
      await deps.emit(SETTING_CHANGED, { key: info.key, value: [] }).catch(() => {});
      return { base: [] as unknown[], snapshot: [] as AccountDataRecord[] };
    }
    const base = asList(await store.get(info.key));
    const snapshot = owner === userId ? asRecords(await store.get(snapshotKey(info, userId))) : [];
    return { base, snapshot };
  }

  async function pass(info: ListKindInfo, userId: string, given: unknown): Promise<void> {
    const queue = deps.lists.queue(info.key);
    const passTime = now().toISOString();
    const { base, snapshot } = await queue.run(() => begin(info, userId));
    const local = localRecords(info, base, passTime, newId);
    const server = Array.isArray(given) ? asRecords(given) : await exchangeAccountData(info.kind);

    const serverById = new Map(server.map((record) => [record.id, record]));
    const changes = local.filter((record) => {
      const theirs = serverById.get(record.id);
      if (!theirs) return true;
      const ours = instant(record.client_updated_at);
      const at = instant(theirs.client_updated_at);
      return ours !== null && at !== null && ours > at;
    });
    const localIds = new Set(local.map((record) => record.id));
    const deleted = new Set<string>();
    for (const record of snapshot) {
      if (localIds.has(record.id) || isTombstone(record)) continue;
      changes.push({ ...record, client_updated_at: passTime, deleted_at: passTime });
      deleted.add(record.id);
    }
    const result = changes.length > 0 ? await exchangeAccountData(info.kind, changes) : server;

    await queue.run(async () => {
      const keys = [info.key, snapshotKey(info, userId), info.ownerKey];
      const written = await writeIfUnchanged(store, keys, (read) => {
        const current = asList(read[info.key]);
        const value = withUnsent(info, current, withLocalEdits(info, base, current, localEntries(info, result, current)), deleted);
        return { [info.key]: value, [snapshotKey(info, userId)]: result, [info.ownerKey]: userId };
      });
      await store.save();
      await deps.emit(SETTING_CHANGED, { key: info.key, value: written?.[info.key] });
    });
  }

  const syncKind = (kind: ListKind, userId: string, records?: unknown) => {
    const info = LIST_KINDS[kind];
    return passes.run(info.key, () => pass(info, userId, records));
  };

  async function syncList(key: string, userId: string, records?: unknown) {
    const info = kindOfKey(key);
    if (!info) throw new Error(`${key} is not a synced list`);
    await syncKind(info.kind, userId, records);
  }

  async function reconcileAccount(accountState: unknown, userId: string) {
    const state = isRecord(accountState) ? accountState : {};
    const shared = isRecord(state.shared_settings) ? state.shared_settings : isRecord(state.settings) ? state.settings : {};
    const profileOwner = await store.get(PROFILE_OWNER_KEY);
    const ownerChanged = profileOwner !== userId;
    const emptiedProfile = isText(profileOwner) && profileOwner !== "" && ownerChanged;
    if (emptiedProfile) await store.set("userProfile", {});

    const held: string[] = [];
    let localOnly = false;
    for (const key of SHARED_SETTING_KEYS) {
      if (Object.hasOwn(shared, key)) {
        await store.set(key, shared[key]);
        held.push(key);
      } else if (hasValue(await store.get(key))) {
        localOnly = true;
      }
    }
    await store.set(PROFILE_OWNER_KEY, userId);
    if (held.length > 0 || ownerChanged) {
      await store.save();
      for (const key of held) await deps.emit(SETTING_CHANGED, { key, value: shared[key] }).catch(() => {});
      if (emptiedProfile && !held.includes("userProfile")) await deps.emit(SETTING_CHANGED, { key: "userProfile", value: {} }).catch(() => {});
    }
    if (localOnly || held.length === 0) await pushSharedSettings(SHARED_SETTING_KEYS);

    const data = isRecord(state.shared_data) ? state.shared_data : {};
    for (const kind of LIST_ORDER) await syncKind(kind, userId, data[kind]);

    // The meeting library follows on its own; nobody waits for it.
    deps.command("meetings_sync").catch(() => {});
  }

  return {
    runAccountOperation,
    exchangeAccountData,
    readSharedSettings,
    pushSharedSettings,
    syncDictionary: (userId, records) => syncKind("dictionary", userId, records),
    syncSnippets: (userId, records) => syncKind("snippets", userId, records),
    syncNotes: (userId, records) => syncKind("notes", userId, records),
    syncList,
    reconcileAccount,
  };
}

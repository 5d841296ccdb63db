// The one write path of the lists the user keeps in "settings.json" (cues, dictionary words, notes).
// Every change is a read-modify-write of the stored array, run on the window's queue for that
// key, so this window's own edits never interleave. Other windows (and the account sync) write
// the same keys on their own queues; the write is therefore a compare-and-set with the values
// read: when another writer changed one of them in between, nothing is written, the lists are
// read again and `modify` runs again on the fresh values, so that edit is the base of this one
// instead of being overwritten by this window's older copy. After MAX_WRITE_ATTEMPTS lost races
// the change is given up with ListWriteConflict.
//
//   const writer = new ListWriter(effects);
//   const next = await writer.update("spokenSnippets", (stored) => saveCue(stored, draft, now));
//
// `modify` may run more than once for one change and must build its answer from its argument only.
//
// Elements this program cannot read are the modifier's to keep: a list is never rewritten from
// the page's filtered view of it.
import type { SettingsStore } from "../store/settingsStore";
import type { EmitPort } from "../bridge/events";

export interface ListWriteEffects {
  store: Pick<SettingsStore, "get" | "set" | "setIfUnchanged" | "save">;
  /** Announces to every window and the core ("setting-changed"). */
  emit: EmitPort;
  /** The same-window notice that starts the account sync of the key. */
  dispatchLocal: (key: string) => void;
}

/** How many times a change is read, built and tried before other writers' changes make it give up. */
export const MAX_WRITE_ATTEMPTS = 8;

/** Other writers changed the keys every time this change was about to be written; nothing was written. */
export class ListWriteConflict extends Error {
  constructor(readonly keys: readonly string[]) {
    super(`${keys.join(", ")} kept changing in other windows; the change was not saved. Try again.`);
    this.name = "ListWriteConflict";
  }
}

/**
 * Reads `keys`, builds their new values with `build` and sets them all with one compare-and-set
 * against the values read; when another writer changed one in between, reads and builds again, at
 * most MAX_WRITE_ATTEMPTS times (then rejects with ListWriteConflict). `build` answers a value for
 * every key, or null to write nothing. Resolves with what was written; not saved.
 */
export async function writeIfUnchanged(
  store: Pick<SettingsStore, "get" | "setIfUnchanged">,
  keys: readonly string[],
  build: (read: Record<string, unknown>) => Record<string, unknown> | null,
): Promise<Record<string, unknown> | null> {
  for (let attempt = 1; attempt <= MAX_WRITE_ATTEMPTS; attempt++) {
    const read: Record<string, unknown> = {};
    for (const key of keys) read[key] = await store.get(key);
    const next = build(read);
    if (next === null) return null;
    const entries = keys.map((key) => ({ key, expected: read[key], value: next[key] }));
    if (await store.setIfUnchanged(entries)) return Object.fromEntries(entries.map(({ key, value }) => [key, value]));
  }
  throw new ListWriteConflict(keys);
}

/** Runs tasks one after another; each starts once the previous one settled, however it ended. */
export class TaskQueue {
  private tail: Promise<unknown> = Promise.resolve();

  run<T>(task: () => Promise<T>): Promise<T> {
    const result = this.tail.then(task, task);
    this.tail = result.catch(() => {});
    return result;
  }
}

export class ListWriter {
  private readonly queues = new Map<string, TaskQueue>();

  constructor(private readonly effects: ListWriteEffects) {}

  /** The queue of one key; reads that must not interleave with its writes run here too. */
  queue(key: string): TaskQueue {
    let queue = this.queues.get(key);
    if (!queue) this.queues.set(key, (queue = new TaskQueue()));
    return queue;
  }

  /**
   * Reads the stored array (anything else reads as empty), hands it to `modify`, and stores,
   * saves and announces what comes back. `modify` returning null writes nothing. Resolves with
   * the written array; rejects, having announced nothing, when the store refuses (or, with
   * ListWriteConflict, when other windows kept changing the list).
   */
  async update(key: string, modify: (stored: unknown[]) => unknown[] | null): Promise<unknown[] | null> {
    const written = await this.updateMany([key], (stored) => {
      const next = modify(stored[key]!);
      return next === null ? null : { [key]: next };
    });
    return written?.[key] ?? null;
  }

  /**
   * The same for lists written together (the first key names the queue and is the one announced):
   * every key is read, all are stored, then one save.
   */
  updateMany(
    keys: readonly string[],
    modify: (stored: Record<string, unknown[]>) => Record<string, unknown[]> | null,
  ): Promise<Record<string, unknown[]> | null> {
    const [first] = keys;
    if (!first) throw new Error("updateMany needs a key");
    return this.queue(first).run(async () => {
      const written = await writeIfUnchanged(this.effects.store, keys, (read) => {
        const stored: Record<string, unknown[]> = {};
        for (const key of keys) stored[key] = asArray(read[key]);
        const next = modify(stored);
        if (next === null) return null;
        return Object.fromEntries(keys.map((key) => [key, next[key] ?? stored[key]]));
      });
      if (written === null) return null;
      await this.effects.store.save();
      await this.effects.emit("setting-changed", { key: first, value: written[first] });
      this.effects.dispatchLocal(first);
      return written as Record<string, unknown[]>;
    });
  }

  /**
   * A read-modify-write of a stored object kept on this computer only (anything else reads as
   * empty): stored and saved on the key's queue, not announced. Members `modify` does not touch
   * are the caller's to keep.
   */
  updateRecord(
    key: string,
    modify: (stored: Record<string, unknown>) => Record<string, unknown> | null,
  ): Promise<Record<string, unknown> | null> {
    return this.queue(key).run(async () => {
      const written = await writeIfUnchanged(this.effects.store, [key], (read) => {
        const value = read[key];
        const stored = value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
        const next = modify(stored);
        return next === null ? null : { [key]: next };
      });
      if (written === null) return null;
      await this.effects.store.save();
      return written[key] as Record<string, unknown>;
    });
  }
}

const asArray = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

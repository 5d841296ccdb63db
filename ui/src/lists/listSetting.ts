// The one write path of the lists the user keeps in "settings.json" (cues, dictionary words, notes).
// Every change is a read-modify-write of the stored array, run on the window's queue for that
// key, so an edit made meanwhile in another window (or by the account sync) is the base of the
// next edit instead of being overwritten by this window's older copy.
//
//   const writer = new ListWriter(effects);
//   const next = await writer.update("spokenSnippets", (stored) => saveCue(stored, draft, now));
//
// Elements this program cannot read are the modifier's to keep: a list is never rewritten from
// the page's filtered view of it.
import type { SettingsStore } from "../settings/store";

export interface ListWriteEffects {
  store: Pick<SettingsStore, "get" | "set" | "save">;
  /** Announces to every window and the core ("setting-changed"). */
  emit: (event: string, payload: unknown) => Promise<void>;
  /** The same-window notice that starts the account sync of the key. */
  dispatchLocal: (key: string) => void;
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
   * the written array; rejects, having announced nothing, when the store refuses.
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
      const stored: Record<string, unknown[]> = {};
      for (const key of keys) {
        const value = await this.effects.store.get(key);
        stored[key] = Array.isArray(value) ? value : [];
      }
      const next = modify(stored);
      if (next === null) return null;
      for (const key of keys) await this.effects.store.set(key, next[key] ?? stored[key]);
      await this.effects.store.save();
      await this.effects.emit("setting-changed", { key: first, value: next[first] ?? stored[first] });
      this.effects.dispatchLocal(first);
      return { ...stored, ...next };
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
      const value = await this.effects.store.get(key);
      const stored = value !== null && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
      const next = modify(stored);
      if (next === null) return null;
      await this.effects.store.set(key, next);
      await this.effects.store.save();
      return next;
    });
  }
}

// A settings store in memory for unit tests: it records every operation and can be told to
// fail, or to hold each operation until the test lets it go (to interleave two writers).
import type { ConditionalWrite, SettingsStore } from "../store/settingsStore";

/**
 * A compare-and-set that writes is logged as one "set" per key; one that finds a key changed logs
 * "unchanged-failed" for it and writes nothing.
 */
export type StoreOp = { op: "get" | "set" | "save" | "unchanged-failed"; key?: string; value?: unknown };

export class MemoryStore implements SettingsStore {
  readonly map = new Map<string, unknown>();
  readonly ops: StoreOp[] = [];
  /** Snapshots of the map at each save, as they would reach the disk. */
  readonly saved: Array<Record<string, unknown>> = [];
  failNext: Partial<Record<StoreOp["op"], unknown>> = {};
  /** While set, every operation waits for `release()`. */
  private gate: Promise<void> | null = null;
  private open: (() => void) | null = null;

  constructor(initial: Record<string, unknown> = {}) {
    for (const [k, v] of Object.entries(initial)) this.map.set(k, structuredClone(v));
  }

  hold(): void {
    this.gate = new Promise((resolve) => (this.open = resolve));
  }

  release(): void {
    this.open?.();
    this.gate = null;
    this.open = null;
  }

  private async pass(op: "get" | "set" | "save") {
    if (this.gate) await this.gate;
    if (op in this.failNext) {
      const error = this.failNext[op];
      delete this.failNext[op];
      throw error;
    }
  }

  async get(key: string): Promise<unknown> {
    this.ops.push({ op: "get", key });
    await this.pass("get");
    return this.map.has(key) ? structuredClone(this.map.get(key)) : undefined;
  }

  async set(key: string, value: unknown): Promise<void> {
    this.ops.push({ op: "set", key, value });
    await this.pass("set");
    this.map.set(key, structuredClone(value));
  }

  /** Fails as `set` does (failNext.set) and waits on `hold()` as every operation. */
  async setIfUnchanged(entries: readonly ConditionalWrite[]): Promise<boolean> {
    await this.pass("set");
    const changed = entries.find(({ key, expected }) => !sameJson(this.map.get(key), expected));
    if (changed) {
      this.ops.push({ op: "unchanged-failed", key: changed.key });
      return false;
    }
    for (const { key, value } of entries) {
      this.ops.push({ op: "set", key, value });
      this.map.set(key, structuredClone(value));
    }
    return true;
  }

  async save(): Promise<void> {
    this.ops.push({ op: "save" });
    await this.pass("save");
    this.saved.push(Object.fromEntries([...this.map].map(([k, v]) => [k, structuredClone(v)])));
  }

  /** The sets and saves, in order. */
  writes(): StoreOp[] {
    return this.ops.filter((o) => o.op === "set" || o.op === "save");
  }
}

/** JSON equality as the core compares: member order does not matter; undefined is a missing key. */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === undefined || b === undefined) return a === b;
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((x, i) => sameJson(x, b[i]));
  }
  if (a !== null && b !== null && typeof a === "object" && typeof b === "object") {
    const ak = Object.keys(a);
    const bk = Object.keys(b);
    const br = b as Record<string, unknown>;
    return ak.length === bk.length && ak.every((k) => Object.hasOwn(br, k) && sameJson((a as Record<string, unknown>)[k], br[k]));
  }
  return a === b;
}

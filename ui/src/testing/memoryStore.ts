// A settings store in memory for unit tests: it records every operation and can be told to
// fail, or to hold each operation until the test lets it go (to interleave two writers).
import type { SettingsStore } from "../settings/store";

export type StoreOp = { op: "get" | "set" | "save"; key?: string; value?: unknown };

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

  private async pass(op: StoreOp["op"]) {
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

  async save(): Promise<void> {
    this.ops.push({ op: "save" });
    await this.pass("save");
    this.saved.push(Object.fromEntries([...this.map].map(([k, v]) => [k, structuredClone(v)])));
  }

  writes(): StoreOp[] {
    return this.ops.filter((o) => o.op !== "get");
  }
}

// The window's handle on "settings.json", the one settings file that the core and every window share.
// The core's store extension keeps it open once for the whole program (plugin:store|load, get, set, save),
// so a value set here is seen by every window and the core at once; it is on disk after `save`.
//
//   import { settings, isBoolean } from "../bridge/settings";
//
//   const dock = await settings().read("showInDock", true, isBoolean);   // fallback when missing or mistyped
//   await settings().write("showInDock", false);                         // set, save, announce
//   await settings().write("measurementSystem", "metric", { announce: false });
//   await settings().writeMany(
//     { personalDictionary: words, rememberedDictionaryIds: ids },     // both set, then one save
//     { announce: ["personalDictionary"] },
//   );
//   const stop = await settings().onChanged(({ key, value }) => { ... });
//   const written = await settings().setIfUnchanged([{ key: "localNotes", expected: read, value: next }]);
//
// Write-and-announce: a change is set, then saved, then announced with "setting-changed" {key, value} to
// every window and the core (the writing window included). A save that fails rejects with the core's text
// and announces nothing, so no window shows a value the file does not hold. The store opens lazily on first
// use; a failed open is tried again on the next call.
//
// Compare-and-set: `setIfUnchanged` sets its keys together only when each still holds the value the caller
// read (undefined: the key is missing) and resolves false, changing nothing, when another window or the core
// wrote one of them in between. Values built from a read (the user's lists) are written this way.

import { emit, invokePlugin, listen, type PluginCommand } from "./index";
import type { EventHandler, Unlisten } from "./client";
import { isRecord } from "./protocol";

export { isRecord };

export const SETTINGS_FILE = "settings.json";
export const SETTING_CHANGED = "setting-changed";

export interface SettingChange {
  key: string;
  value: unknown;
}

/** What the store needs of the bridge; tests hand in a fake. */
export interface StoreBridge {
  invoke<T>(cmd: PluginCommand, args?: Record<string, unknown>): Promise<T>;
  emit(event: typeof SETTING_CHANGED, payload: SettingChange): Promise<void>;
  listen(event: typeof SETTING_CHANGED, handler: EventHandler<unknown>): Promise<Unlisten>;
}

export interface WriteOptions {
  /** Announce with "setting-changed" after the save (default true). */
  announce?: boolean;
}

export interface WriteManyOptions {
  /** Which keys to announce after the one save: all (true, the default), none (false) or those listed. */
  announce?: boolean | string[];
}

export const isBoolean = (value: unknown): value is boolean => typeof value === "boolean";
export const isString = (value: unknown): value is string => typeof value === "string";
export const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
export const isArray = (value: unknown): value is unknown[] => Array.isArray(value);

/** A "setting-changed" payload: {key, value} or [key, value]; anything else is null. */
export function parseSettingChange(payload: unknown): SettingChange | null {
  if (Array.isArray(payload)) {
    return payload.length === 2 && typeof payload[0] === "string" ? { key: payload[0], value: payload[1] } : null;
  }
  if (isRecord(payload) && typeof payload.key === "string" && "value" in payload) {
    return { key: payload.key, value: payload.value };
  }
  return null;
}

/** One key of a compare-and-set: the value it must hold now (undefined: it must be missing) and its new value. */
export interface ConditionalWrite {
  key: string;
  expected: unknown;
  value: unknown;
}

interface GetReply {
  exists: boolean;
  value: unknown;
}

export class SettingsStore {
  private rid: Promise<number> | null = null;

  constructor(
    private readonly bridge: StoreBridge,
    private readonly path: string = SETTINGS_FILE,
  ) {}

  /** The stored value, or undefined when the key is missing (a stored null is null). */
  async get(key: string): Promise<unknown> {
    const rid = await this.handle();
    const reply = await this.bridge.invoke<GetReply>("plugin:store|get", { rid, key });
    return reply.exists ? reply.value : undefined;
  }

  /** Sets the key for every window and the core; not on disk until `save`. */
  async set(key: string, value: unknown): Promise<void> {
    if (value === undefined) throw new Error(`setting ${key}: undefined cannot be stored (use null)`);
    const rid = await this.handle();
    await this.bridge.invoke<null>("plugin:store|set", { rid, key, value });
  }

  /**
   * Sets every entry at once when each key still holds its `expected` value (JSON equality); resolves
   * false, having changed nothing, when any of them holds something else. Not on disk until `save`.
   * Rejects with the core's text when it refuses a value.
   */
  async setIfUnchanged(entries: readonly ConditionalWrite[]): Promise<boolean> {
    for (const { key, value } of entries) {
      if (value === undefined) throw new Error(`setting ${key}: undefined cannot be stored (use null)`);
    }
    const rid = await this.handle();
    const sent = entries.map(({ key, expected, value }) => (expected === undefined ? { key, value } : { key, expected, value }));
    const reply = await this.bridge.invoke<{ written: boolean }>("plugin:store|set_if_unchanged", { rid, entries: sent });
    return reply.written === true;
  }

  /** Writes the whole file; rejects with the core's text when the disk refuses. */
  async save(): Promise<void> {
    const rid = await this.handle();
    await this.bridge.invoke<null>("plugin:store|save", { rid });
  }

  /**
   * The stored value when `accept` takes it (any value when no check is given), else `fallback`.
   * A store that cannot be reached also reads as `fallback`, as the core's readers do.
   */
  async read<T>(key: string, fallback: T, accept?: (value: unknown) => value is T): Promise<T> {
    let value: unknown;
    try {
      value = await this.get(key);
    } catch (error) {
      console.warn(`Settings: could not read ${key}; using its default`, error);
      return fallback;
    }
    if (value === undefined) return fallback;
    if (accept && !accept(value)) return fallback;
    return value as T;
  }

  /** Set, save, then (unless told not to) announce {key, value}. */
  async write(key: string, value: unknown, options: WriteOptions = {}): Promise<void> {
    await this.writeMany({ [key]: value }, { announce: options.announce ?? true });
  }

  /** Sets every entry, saves once, then announces the keys asked for, in the entries' order. */
  async writeMany(entries: Record<string, unknown>, options: WriteManyOptions = {}): Promise<void> {
    const keys = Object.keys(entries);
    for (const key of keys) {
      if (entries[key] === undefined) throw new Error(`setting ${key}: undefined cannot be stored (use null)`);
    }
    for (const key of keys) await this.set(key, entries[key]);
    await this.save();
    const announce = options.announce ?? true;
    const announced = announce === true ? keys : announce === false ? [] : keys.filter((k) => announce.includes(k));
    for (const key of announced) {
      await this.bridge.emit(SETTING_CHANGED, { key, value: entries[key] } satisfies SettingChange);
    }
  }

  /** Every well-formed "setting-changed" from any window or the core; malformed payloads are skipped. */
  onChanged(handler: (change: SettingChange, source: string) => void): Promise<Unlisten> {
    return this.bridge.listen(SETTING_CHANGED, (event) => {
      const change = parseSettingChange(event.payload);
      if (change) handler(change, event.source);
    });
  }

  private handle(): Promise<number> {
    if (this.rid === null) {
      const opening = this.bridge.invoke<number>("plugin:store|load", { path: this.path });
      this.rid = opening;
      opening.catch(() => {
        if (this.rid === opening) this.rid = null;
      });
    }
    return this.rid;
  }
}

let shared: SettingsStore | null = null;

/** The window's one settings handle, shared by every module of the page. */
export function settings(): SettingsStore {
  shared ??= new SettingsStore({ invoke: invokePlugin, emit, listen });
  return shared;
}

declare global {
  interface Window {
    /** With `__SORVANE_BRIDGE_DEBUG__` set: this page's own settings handle, for browser tests. */
    __sorvaneSettings?: typeof settings;
  }
}

// Browser tests write settings as the page's own modules do, through this module, rather than
// re-creating the write-and-announce rule from outside; the flag is set only by a test's init script.
if (typeof window !== "undefined" && window.__SORVANE_BRIDGE_DEBUG__ === true) {
  window.__sorvaneSettings = settings;
}

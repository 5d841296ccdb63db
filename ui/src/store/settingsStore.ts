// The part of the window's "settings.json" handle that the shell's modules use. The handle
// itself is the bridge's (`bridge/settings.ts`); modules take this narrower interface so tests
// can hand in a scripted store.
//
//   const store = settingsStore();
//   const theme = await store.get("appearanceChromeTheme");   // undefined when missing
import { settings, type ConditionalWrite } from "../bridge/settings";

export { parseSettingChange, SETTING_CHANGED } from "../bridge/settings";
export type { ConditionalWrite };
/** A same-window event: this window wrote a setting other windows hear of through "setting-changed". */
export const LOCAL_SETTING_CHANGED = "sorvane-local-setting-changed";

export interface SettingsStore {
  /** The stored value, or undefined when the key is missing. Rejects when the store cannot be reached. */
  get(key: string): Promise<unknown>;
  /** Nothing in the program removes a key: a value is forgotten by storing null over it. */
  set(key: string, value: unknown): Promise<void>;
  /**
   * Sets every entry together only when each key still holds its `expected` value (undefined: the key
   * is missing); false, with nothing changed, when another writer got there first. Rejects as `set`.
   */
  setIfUnchanged(entries: readonly ConditionalWrite[]): Promise<boolean>;
  /** Writes the whole shared map to disk; rejects when that failed. */
  save(): Promise<void>;
}

/** This page's store handle, opened on first use. */
export function settingsStore(): SettingsStore {
  return settings();
}

// How the popover stores one of its settings and tells the other windows.
import { SETTING_CHANGED, type SettingsStore } from "../store/settingsStore";

export const SAVED = Symbol("saved");

/**
 * Writes and saves one of the popover's settings, then announces it. When the store refuses, the
 * change is announced to nobody and the answer is the value the store holds now (undefined when
 * it cannot say), for the popover to show.
 */
export async function savePopoverSetting(
  store: Pick<SettingsStore, "get" | "set" | "save">,
  announce: (event: typeof SETTING_CHANGED, payload: { key: string; value: unknown }) => Promise<unknown>,
  key: string,
  value: unknown,
): Promise<typeof SAVED | unknown> {
  try {
    await store.set(key, value);
    await store.save();
  } catch (failure) {
    console.warn(`Saving ${key} failed`, failure);
    return store.get(key).catch(() => undefined);
  }
  void announce(SETTING_CHANGED, { key, value }).catch(() => {});
  return SAVED;
}

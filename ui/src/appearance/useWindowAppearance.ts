// Reads the appearance when a window's page loads, applies it to the page's root element, and
// applies it again whenever another window announces a change of an appearance key.
import { useCallback, useEffect, useRef, useState } from "react";
import { emit, invoke, listen } from "../bridge";
import { listenUntilStopped } from "../bridge/client";
import { parseSettingChange, SETTING_CHANGED, type SettingsStore } from "../store/settingsStore";
import {
  APPEARANCE_KEYS,
  appearanceChangeFor,
  applyAppearance,
  changeAppearance,
  DEFAULT_APPEARANCE,
  readAppearance,
  type Appearance,
  type AppearanceRequest,
  type ChromeTheme,
} from "./appearance";

/** The native material behind "main" and "tray-popover" follows the theme; failures are ignored. */
export function syncNativeWindowChrome(chromeTheme: ChromeTheme): Promise<unknown> {
  return invoke("sync_native_window_chrome", { chromeTheme, transparency: 1 }).catch(() => null);
}

export interface WindowAppearanceOptions {
  store: SettingsStore;
  /** Off only in the overlay window. */
  tintLayer: boolean;
  /** Only the main window tells the native chrome. */
  syncChrome: boolean;
}

export interface WindowAppearance {
  appearance: Appearance;
  /** False until the first read finished. */
  loaded: boolean;
  /** A change requested by the Appearance page; rejects when the store refused the write. */
  request: (request: AppearanceRequest) => Promise<void>;
}

export function useWindowAppearance({ store, tintLayer, syncChrome }: WindowAppearanceOptions): WindowAppearance {
  const [appearance, setAppearance] = useState<Appearance>(DEFAULT_APPEARANCE);
  const [loaded, setLoaded] = useState(false);
  const current = useRef<Appearance>(DEFAULT_APPEARANCE);
  // Reads can overlap when changes come quickly; only the latest one may apply.
  const readSeq = useRef(0);

  const show = useCallback((next: Appearance) => {
    current.current = next;
    setAppearance(next);
  }, []);

  useEffect(() => {
    let live = true;
    const reload = async (first: boolean) => {
      const seq = ++readSeq.current;
      const next = await readAppearance(store);
      if (!live || seq !== readSeq.current) return;
      show(next);
      applyAppearance(next, { tintLayer });
      setLoaded(true);
      if (first && syncChrome) await syncNativeWindowChrome(next.chromeTheme);
    };
    void reload(true);
    const stopListening = listenUntilStopped(listen, SETTING_CHANGED, (e) => {
      const change = parseSettingChange(e.payload);
      if (change && APPEARANCE_KEYS.has(change.key)) void reload(false);
    });
    return () => {
      live = false;
      stopListening();
    };
  }, [store, tintLayer, syncChrome, show]);

  const request = useCallback(
    async (req: AppearanceRequest) => {
      // A read started before this change could finish after it with the old values: taking
      // the sequence drops it. The re-read our own announcement causes sees the new values.
      ++readSeq.current;
      await changeAppearance(current.current, appearanceChangeFor(current.current, req), {
        store,
        show,
        apply: (merged) => applyAppearance(merged, { tintLayer }),
        announce: (event, payload) => emit(event, payload),
        syncNativeChrome: syncNativeWindowChrome,
      });
    },
    [store, show, tintLayer],
  );

  return { appearance, loaded, request };
}

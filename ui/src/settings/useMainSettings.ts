// The main window's settings as React state: loaded once when the frame mounts, written through
// the writers of mainSettings.ts, and kept in line with "setting-changed" from every window.
// A write the store refuses shows an error and puts back the value the store actually holds, so
// the page never shows a state the core did not take.
import { useCallback, useEffect, useRef, useState } from "react";
import { emit, invoke, invokePlugin, listen } from "../bridge";
import { listenUntilStopped } from "../bridge/client";
import { loadPlatformInfo, type PlatformInfo, currentPlatformInfo } from "../platform/platformInfo";
import { clearRecent } from "../history/recent";
import { browserLanguage } from "../store/rules";
import {
  ALPHAVANTAGE_KEY,
  applySettingChange,
  heldValue,
  LOCAL_SETTING_CHANGED,
  loadMainSettings,
  writeSetting,
  type MainSettings,
  type SettingKey,
  type WriterEffects,
} from "./mainSettings";
import { parseSettingChange, SETTING_CHANGED, type SettingsStore } from "../store/settingsStore";

export interface InputDevices {
  defaultDevice: string | null;
  devices: string[];
  busy: boolean;
}

export interface SettingsWriteError {
  key: SettingKey | typeof ALPHAVANTAGE_KEY;
  message: string;
}

export interface MainSettingsState {
  /** Null until the first load finished. */
  settings: MainSettings | null;
  platform: PlatformInfo;
  version: string;
  devices: InputDevices;
  reloadDevices: () => Promise<void>;
  /**
   * Shows the value at once, then stores it; on failure the held value comes back and `error` is
   * set. Resolves to whether the store took the value.
   */
  write: <K extends SettingKey>(key: K, value: MainSettings[K]) => Promise<boolean>;
  error: SettingsWriteError | null;
  dismissError: () => void;
  /** Whether an Alpha Vantage key is kept in the keychain (null while unknown). */
  alphaVantageKeyStored: boolean | null;
  /** Stores the key in the keychain ("" removes it); announced without its value. */
  commitAlphaVantageKey: (value: string) => Promise<void>;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : typeof error === "string" ? error : "the store refused it");

export function useMainSettings(store: SettingsStore): MainSettingsState {
  const [settings, setSettings] = useState<MainSettings | null>(null);
  const [platform, setPlatform] = useState<PlatformInfo>(currentPlatformInfo);
  const [version, setVersion] = useState("0.0.0");
  const [devices, setDevices] = useState<InputDevices>({ defaultDevice: null, devices: [], busy: false });
  const [error, setError] = useState<SettingsWriteError | null>(null);
  const [alphaVantageKeyStored, setAlphaVantageKeyStored] = useState<boolean | null>(null);
  const current = useRef<MainSettings | null>(null);

  const show = useCallback((next: MainSettings) => {
    current.current = next;
    setSettings(next);
  }, []);

  const reloadDevices = useCallback(async () => {
    setDevices((d) => ({ ...d, busy: true }));
    try {
      const answer = await invoke("list_input_devices");
      setDevices({ defaultDevice: answer?.defaultDevice ?? null, devices: answer?.devices ?? [], busy: false });
    } catch (failure) {
      console.warn("Failed to load input devices", failure);
      setDevices({ defaultDevice: null, devices: [], busy: false });
    }
  }, []);

  useEffect(() => {
    let live = true;
    // Changes heard before the load finished are applied on top of it.
    const early: Array<{ key: string; value: unknown }> = [];
    const stop = listenUntilStopped(listen, SETTING_CHANGED, (event) => {
      const change = parseSettingChange(event.payload);
      if (!change) return;
      if (!current.current) {
        early.push(change);
        return;
      }
      const next = applySettingChange(current.current, change);
      if (next) show(next);
    });
    void (async () => {
      const info = await loadPlatformInfo().catch(() => currentPlatformInfo());
      if (!live) return;
      setPlatform(info);
      let loaded: MainSettings;
      try {
        loaded = await loadMainSettings(store, {
          defaultHotkeys: info.defaultHotkeys,
          language: browserLanguage(),
        });
      } catch (failure) {
        console.warn("Settings load failed", failure);
        return;
      }
      if (!live) return;
      for (const change of early) loaded = applySettingChange(loaded, change) ?? loaded;
      show(loaded);
      await moveStoredSecretToKeychain(store);
      invoke("secret_setting_status", { key: ALPHAVANTAGE_KEY }).then(
        (answer) => live && setAlphaVantageKeyStored(answer?.stored === true),
        () => live && setAlphaVantageKeyStored(false),
      );
      invokePlugin<string>("plugin:app|version").then(
        (v) => live && typeof v === "string" && setVersion(v),
        () => {},
      );
      if (live) await reloadDevices();
    })();
    return () => {
      live = false;
      stop();
    };
  }, [store, show, reloadDevices]);

  const effects: WriterEffects = {
    store,
    emit: (event, payload) => emit(event, payload),
    dispatchLocal: (key) => window.dispatchEvent(new CustomEvent(LOCAL_SETTING_CHANGED, { detail: { key } })),
    clearRecent,
    applyMeetingAudioRetention: () => invoke("meetings_apply_audio_retention"),
    setMeetingScreenHints: (enabled) => invoke("meeting_screen_hints_set", { enabled }),
  };
  const effectsRef = useRef(effects);
  effectsRef.current = effects;

  const write = useCallback(
    async <K extends SettingKey>(key: K, value: MainSettings[K]): Promise<boolean> => {
      const before = current.current;
      if (!before) return false;
      show({ ...before, [key]: value });
      try {
        const also = await writeSetting(effectsRef.current, key, value);
        if (Object.keys(also).length > 0 && current.current) show({ ...current.current, ...also });
        setError((e) => (e?.key === key ? null : e));
        return true;
      } catch (failure) {
        const held = await heldValue(store, key, before[key]);
        if (current.current) show({ ...current.current, [key]: held });
        setError({ key, message: errorText(failure) });
        return false;
      }
    },
    [store, show],
  );

  const commitAlphaVantageKey = useCallback(async (value: string) => {
    try {
      await invoke("secret_setting_store", { key: ALPHAVANTAGE_KEY, value });
      const stored = value.trim() !== "";
      setAlphaVantageKeyStored(stored);
      setError((e) => (e?.key === ALPHAVANTAGE_KEY ? null : e));
      // Other readers learn that the key changed, never what it is.
      await emit(SETTING_CHANGED, { key: ALPHAVANTAGE_KEY, value: { stored } });
    } catch (failure) {
      setError({ key: ALPHAVANTAGE_KEY, message: errorText(failure) });
    }
  }, []);

  return {
    settings,
    platform,
    version,
    devices,
    reloadDevices,
    write,
    error,
    dismissError: () => setError(null),
    alphaVantageKeyStored,
    commitAlphaVantageKey,
  };
}

/**
 * Older builds kept the Alpha Vantage key in "settings.json": it moves to the keychain once and
 * the file's copy is blanked. Nothing is announced; a failure leaves the file as it was.
 */
async function moveStoredSecretToKeychain(store: SettingsStore): Promise<void> {
  try {
    const stored = await store.get(ALPHAVANTAGE_KEY);
    if (typeof stored !== "string" || stored.trim() === "") return;
    await invoke("secret_setting_store", { key: ALPHAVANTAGE_KEY, value: stored });
    await store.set(ALPHAVANTAGE_KEY, null);
    await store.save();
  } catch (failure) {
    console.warn("Could not move the stored API key to the keychain", failure instanceof Error ? failure.message : "");
  }
}

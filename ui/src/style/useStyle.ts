// The main window's style state: the normalised preferences, the list-formatting flag and the
// open section, written whole on every change and kept in line with other windows.
import { useCallback, useEffect, useRef, useState } from "react";
import { windowState } from "../pages/windowState";
import { parseSettingChange, SETTING_CHANGED, type SettingsStore } from "../store/settingsStore";
import {
  DEFAULT_PREFERENCES,
  FORMATTING_KEY,
  formattingFrom,
  normalizePreferences,
  STYLE_KEY,
  type CleanupLevel,
  type StyleCategory,
  type StylePreferences,
  type StyleSection,
  type Tone,
} from "./preferences";
import type { EmitPort, EventName, Listener } from "../bridge/events";

export interface StyleState {
  section: StyleSection;
  onSection: (section: StyleSection) => void;
  preferences: StylePreferences;
  onTone: (category: StyleCategory, tone: Tone) => void;
  onLevel: (level: CleanupLevel) => void;
  autoFormatting: boolean;
  onToggleFormatting: () => void;
}

/** The window's style, which the frame keeps above the page switch. */
export const [StyleProvider, useWindowStyle] = windowState<StyleState>("The Style page");

export interface StyleDeps {
  store: Pick<SettingsStore, "get" | "set" | "save">;
  emit: EmitPort;
  dispatchLocal: (key: string) => void;
  listen: (event: EventName, handler: Listener<unknown>) => () => void;
}

export function useStyle(deps: StyleDeps): StyleState {
  const [section, setSection] = useState<StyleSection>("personal");
  const [preferences, setPreferences] = useState<StylePreferences>(DEFAULT_PREFERENCES);
  const [autoFormatting, setFormatting] = useState(true);
  const current = useRef({ preferences, autoFormatting });
  current.current = { preferences, autoFormatting };
  const d = useRef(deps);
  d.current = deps;

  useEffect(() => {
    let live = true;
    const { store, listen } = d.current;
    void Promise.all([store.get(STYLE_KEY), store.get(FORMATTING_KEY)])
      .then(([prefs, formatting]) => {
        if (!live) return;
        setPreferences(normalizePreferences(prefs));
        setFormatting(formattingFrom(formatting));
      })
      .catch((failure: unknown) => console.warn("Style load failed", failure));
    const stop = listen(SETTING_CHANGED, (event) => {
      const change = parseSettingChange(event.payload);
      if (!live || !change) return;
      if (change.key === STYLE_KEY) setPreferences(normalizePreferences(change.value));
      else if (change.key === FORMATTING_KEY && typeof change.value === "boolean") setFormatting(change.value);
    });
    return () => {
      live = false;
      stop();
    };
  }, []);

  const write = useCallback(async (key: string, value: unknown, local: boolean) => {
    const { store, emit, dispatchLocal } = d.current;
    await store.set(key, value);
    await store.save();
    await emit(SETTING_CHANGED, { key, value });
    if (local) dispatchLocal(key);
  }, []);

  const writePreferences = useCallback(
    (change: Partial<StylePreferences>) => {
      const next = normalizePreferences({ ...current.current.preferences, ...change });
      setPreferences(next);
      write(STYLE_KEY, next, false).catch((failure: unknown) => console.warn("Style write failed", failure));
    },
    [write],
  );

  const onTone = useCallback((category: StyleCategory, tone: Tone) => writePreferences({ [category]: tone }), [writePreferences]);
  const onLevel = useCallback((level: CleanupLevel) => writePreferences({ autoCleanup: level }), [writePreferences]);
  const onToggleFormatting = useCallback(() => {
    const next = !current.current.autoFormatting;
    setFormatting(next);
    write(FORMATTING_KEY, next, true).catch((failure: unknown) => console.warn("Formatting write failed", failure));
  }, [write]);

  return { section, onSection: setSection, preferences, onTone, onLevel, autoFormatting, onToggleFormatting };
}

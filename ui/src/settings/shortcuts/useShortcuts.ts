// The Shortcuts section's state as the main window keeps it: the recorder with its window-wide
// key handler, and the conflict controller re-checked whenever one of the three hotkeys changes.
// It lives as long as the signed-in main window; the section only draws what it hands over.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { invoke } from "../../bridge";
import type { SettingsStore } from "../../store/settingsStore";
import type { MainSettingsState } from "../useMainSettings";
import { ShortcutsController } from "./controller";
import { hotkeyIssue, useHotkeyStatus, type HotkeyIssue, type HotkeyStatus } from "../../hotkeys/hotkeyStatus";
import { attentionCount, HotkeyRecorder, ROLES, type HotkeyConflict, type HotkeyRole, type Hotkeys } from "../../hotkeys/hotkeys";

export interface ShortcutsState {
  hotkeys: Hotkeys;
  defaults: Hotkeys;
  recording: HotkeyRole | null;
  /** Starts recording the role, or ends the recording when it is the role being recorded. */
  toggleRecording: (role: HotkeyRole) => void;
  /** Writes the platform default and ends any recording. */
  reset: (role: HotkeyRole) => void;
  /** Set after an Fn key was refused, until the next recording. */
  fnRefused: boolean;
  conflicts: HotkeyConflict[];
  notices: HotkeyConflict[];
  previous: Partial<Record<HotkeyRole, string>>;
  /** The roles whose hotkey the core could not register, in role order. */
  issues: HotkeyIssue[];
  /** What the core says of each role's hotkey, with how the desktop hands it over; null until known. */
  statuses: HotkeyStatus[] | null;
  /** Hotkeys that do not work, and shown clashes that are not in-app overlaps of the other roles. */
  attention: number;
  applySuggestion: (c: HotkeyConflict) => void;
  keep: (c: HotkeyConflict) => void;
  goBack: (role: HotkeyRole) => void;
  undoSwitch: (notice: HotkeyConflict) => void;
  dismissNotice: (notice: HotkeyConflict) => void;
}

export function useShortcuts(store: SettingsStore, state: MainSettingsState, openShortcuts: () => void): ShortcutsState {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const [recording, setRecording] = useState<HotkeyRole | null>(null);
  const [fnRefused, setFnRefused] = useState(false);
  const latest = useRef({ state, openShortcuts });
  latest.current = { state, openShortcuts };

  const controller = useMemo(
    () =>
      new ShortcutsController({
        store,
        detect: (hotkeys) => invoke("detect_hotkey_conflicts", { hotkeys }),
        write: (key, value) => latest.current.state.write(key, value),
        openSettings: () => {
          latest.current.openShortcuts();
          void invoke("open_settings_window").catch(() => {});
        },
        onChange: rerender,
      }),
    [store],
  );

  const recorder = useMemo(
    () =>
      new HotkeyRecorder({
        onRecorded: (role, hotkey) => void controller.setHotkey(role, hotkey),
        onChange: setRecording,
        fnAllowed: () => latest.current.state.platform.capabilities.fnHotkey,
        onFnRefused: () => setFnRefused(true),
      }),
    [controller],
  );
  useEffect(() => () => recorder.stop(), [recorder]);

  const statuses = useHotkeyStatus();
  const issues = ROLES.map((r) => hotkeyIssue(statuses, r.id)).filter((i): i is HotkeyIssue => i !== null);

  const settings = state.settings;
  const defaults: Hotkeys = state.platform.defaultHotkeys;
  const hotkeys: Hotkeys = {
    dictation: settings?.hotkey ?? defaults.dictation,
    command: settings?.commandHotkey ?? defaults.command,
    translate: settings?.translateHotkey ?? defaults.translate,
  };
  const loaded = settings !== null;
  const onMac = state.platform.platform === "macos";
  useEffect(() => {
    if (!loaded) return;
    const now = { dictation: hotkeys.dictation, command: hotkeys.command, translate: hotkeys.translate };
    if (onMac) void controller.check(now);
    else controller.follow(now);
  }, [controller, loaded, onMac, hotkeys.dictation, hotkeys.command, hotkeys.translate]);

  // While a role is recorded every key in the window is the recorder's: nothing else hears it.
  useEffect(() => {
    if (recording === null) return;
    const down = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      recorder.keyDown(e);
    };
    const up = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      recorder.keyUp();
    };
    window.addEventListener("keydown", down, true);
    window.addEventListener("keyup", up, true);
    return () => {
      window.removeEventListener("keydown", down, true);
      window.removeEventListener("keyup", up, true);
    };
  }, [recording, recorder]);

  const toggleRecording = useCallback(
    (role: HotkeyRole) => {
      setFnRefused(false);
      if (recorder.recording === role) recorder.stop();
      else recorder.start(role);
    },
    [recorder],
  );

  return {
    hotkeys,
    defaults,
    recording,
    toggleRecording,
    reset: (role) => {
      recorder.stop();
      void controller.setHotkey(role, defaults[role]);
    },
    fnRefused,
    conflicts: controller.conflicts,
    notices: controller.notices,
    previous: controller.previous,
    issues,
    statuses,
    attention: issues.length + attentionCount(controller.conflicts.filter((c) => !issues.some((i) => i.role === c.role))),
    applySuggestion: (c) => void controller.applySuggestion(c),
    keep: (c) => void controller.keep(c),
    goBack: (role) => void controller.goBack(role),
    undoSwitch: (n) => void controller.undoSwitch(n),
    dismissNotice: (n) => controller.dismissNotice(n),
  };
}

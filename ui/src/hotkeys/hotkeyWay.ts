// How the desktop hands Sorvane its hotkeys, in words for the pages (the core's "way" of each
// role's status): X11 key grabs need nothing; the desktop portal binds them itself (the desktop
// may ask first, and says which keys it chose); elsewhere on Wayland the desktop's own shortcuts
// run "sorvane --hotkey <role> …", which the person adds once (GNOME: Sorvane adds them, and they
// work as a toggle, since GNOME runs a shortcut only on its press; sway and Hyprland: lines to
// copy into the configuration, press and release both, so holding works).
import type { HotkeyStatus } from "./hotkeyStatus";

export type HotkeyWay = HotkeyStatus["way"];

export interface WayWords {
  title: string;
  text: string;
  /** Presses start and stop a dictation; holding does not work. */
  toggles: boolean;
}

const DESKTOP_NAMES: Record<string, string> = { gnome: "GNOME", sway: "sway", hyprland: "Hyprland", kde: "KDE Plasma" };

export function desktopName(desktop: string): string {
  return DESKTOP_NAMES[desktop] ?? "your desktop";
}

/** The words for a role's way; null where nothing needs saying (key grabs). */
export function wayWords(status: HotkeyStatus): WayWords | null {
  if (status.way === "portal") {
    return {
      title: "Shortcuts through your desktop",
      text: status.trigger
        ? `Your desktop runs Sorvane's shortcuts; it bound dictation to ${status.trigger}. Change the keys in your desktop's shortcut settings.`
        : "Your desktop runs Sorvane's shortcuts. If it asks, allow them; the keys it chooses are shown here once it has.",
      toggles: false,
    };
  }
  if (status.way === "command") {
    const name = desktopName(status.desktop);
    if (status.desktop === "gnome") {
      return {
        title: "Add Sorvane's shortcuts to GNOME",
        text: "On GNOME, Sorvane's shortcuts are GNOME's own keyboard shortcuts. Add them once; GNOME runs a shortcut only when it is pressed, so press once to start dictating and again to finish.",
        toggles: true,
      };
    }
    if (status.desktop === "sway" || status.desktop === "hyprland") {
      return {
        title: `Add Sorvane's shortcuts to ${name}`,
        text: `On ${name}, Sorvane's shortcuts are bindings in your ${name} configuration. Add these lines to it and reload it; hold the keys to dictate.`,
        toggles: false,
      };
    }
    return {
      title: "Add Sorvane's shortcuts to your desktop",
      text: "Your desktop gives programs no shortcuts of their own. In its keyboard settings, add a shortcut for each role that runs the command shown; one that runs only when pressed should use toggle.",
      toggles: true,
    };
  }
  return null;
}

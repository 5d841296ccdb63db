// The names of keys and places on the desktop the pages run on (the platform record's `desktop`),
// in one mapping: pages keep their rules and take only their words from here.
//
//   desktopWords().caps.Option;             // "⌥" on a Mac, "Alt" on Linux
//   desktopWords().shortcut(",");           // "⌘," or "Ctrl+,"
//   desktopWords().thisComputer;            // "this Mac" or "this computer"
import { currentPlatformInfo } from "./platformInfo";

export interface DesktopWords {
  /** The key cap of each modifier token of a hotkey text ("Option", "ControlLeft", "Fn", ...). */
  caps: Readonly<Record<string, string>>;
  /** What joins key caps inside running text: nothing for symbols ("⌥Space"), "+" for names ("Alt+Space"). */
  capJoiner: string;
  /** An application shortcut with the desktop's command key ("⌘B", "Ctrl+B"). */
  shortcut: (key: string) => string;
  /** "this Mac", "this computer". */
  thisComputer: string;
  /** The computer in a short caption ("Mac", "Computer"). */
  computer: string;
  /** Where running programs are listed ("Dock", "taskbar"). */
  launcher: string;
  /** Where status icons sit ("menu bar", "panel"). */
  statusArea: string;
  /** The system's name in guidance ("macOS", "Linux"). */
  system: string;
}

const sided = (caps: Record<string, string>, left: (cap: string) => string, right: (cap: string) => string) => {
  const out: Record<string, string> = { CapsLock: caps.CapsLock, Fn: "Fn" };
  for (const name of ["Command", "Option", "Control", "Shift"]) {
    out[name] = caps[name];
    out[`${name}Left`] = left(caps[name]);
    out[`${name}Right`] = right(caps[name]);
  }
  return Object.freeze(out);
};

const MAC: DesktopWords = Object.freeze({
  caps: sided({ Command: "⌘", Option: "⌥", Control: "⌃", Shift: "⇧", CapsLock: "⇪" }, (c) => `${c}L`, (c) => `${c}R`),
  capJoiner: "",
  shortcut: (key: string) => `⌘${key}`,
  thisComputer: "this Mac",
  computer: "Mac",
  launcher: "Dock",
  statusArea: "menu bar",
  system: "macOS",
});

const pcWords = (commandKey: string, system: string, statusArea: string): DesktopWords =>
  Object.freeze({
    caps: sided(
      { Command: commandKey, Option: "Alt", Control: "Ctrl", Shift: "Shift", CapsLock: "Caps Lock" },
      (c) => `Left ${c}`,
      (c) => `Right ${c}`,
    ),
    capJoiner: "+",
    shortcut: (key: string) => `Ctrl+${key}`,
    thisComputer: "this computer",
    computer: "Computer",
    launcher: "taskbar",
    statusArea,
    system,
  });

const LINUX = pcWords("Super", "Linux", "panel");
const WINDOWS = pcWords("Win", "Windows", "notification area");

/** The words of a desktop by its name; a desktop not known here is named as a Mac would be. */
export function wordsFor(desktop: string): DesktopWords {
  if (desktop === "linux") return LINUX;
  if (desktop === "windows") return WINDOWS;
  return MAC;
}

/** The words of the desktop the pages run on now. */
export function desktopWords(): DesktopWords {
  return wordsFor(currentPlatformInfo().desktop);
}

/** The words of the "showInDock" switch: the launcher and the status area of this desktop. */
export function launcherSwitchWords(words: DesktopWords = desktopWords()): { title: string; description: string; tip: string } {
  const launcher = words.launcher === "Dock" ? "Dock" : words.launcher;
  const fullLauncher = words.launcher === "Dock" ? "macOS Dock" : words.launcher;
  return {
    title: `Show in ${launcher}`,
    description: `Turn off for a ${words.statusArea}–only Sorvane.`,
    tip: `Keep Sorvane in the ${fullLauncher} at all times. When off, Sorvane lives in the ${words.statusArea} and only appears in the ${launcher} while its window is open.`,
  };
}

/** What "pause music while dictating" pauses: the Music app or Spotify on a Mac, any music player elsewhere. */
export function musicPauseWords(words: DesktopWords = desktopWords()): { description: string; tip: string } {
  if (words === MAC) {
    return {
      description: "Pauses Music or Spotify, then resumes when you let go. Browser audio isn’t affected.",
      tip: "When the Music app or Spotify (if installed) is playing, Sorvane pauses playback while you dictate so less audio bleeds into the mic. Playback resumes when you release the dictation key. Browser audio is not controlled.",
    };
  }
  return {
    description: "Pauses your music player, then resumes when you let go.",
    tip: "When a music player is playing, Sorvane pauses playback while you dictate so less audio bleeds into the mic. Playback resumes when you release the dictation key.",
  };
}

/** The words of the overlay at the top of the screen: under the notch on a Mac, a pill elsewhere. */
export interface TopOverlayWords {
  /** The popover's section and the Appearance tab ("Notch", "Pill"). */
  heading: string;
  /** The Appearance tab's section title and subtitle. */
  title: string;
  subtitle: string;
  /** What "Show at rest" and "Live words" do there. */
  atRest: string;
  liveWords: string;
  /** The place among the overlay's positions ("Notch", "Top of screen"), and in a sentence. */
  position: string;
  place: string;
}

const MAC_TOP_OVERLAY: TopOverlayWords = Object.freeze({
  heading: "Notch",
  title: "In the notch",
  subtitle: "Dictation, Assistant answers and meetings all open from the camera",
  atRest: "Keep a small Sorvane mark beside the camera, so you know it’s ready. On a Mac without a notch, it’s a tab at the top of the screen.",
  liveWords: "Show your words below the notch as you speak. It doesn’t change what gets pasted.",
  position: "Notch",
  place: "on the notch",
});

const PC_TOP_OVERLAY: TopOverlayWords = Object.freeze({
  heading: "Pill",
  title: "The dictation pill",
  subtitle: "Dictation, Assistant answers and meetings all open at the top of the screen",
  atRest: "Keep a small Sorvane tab at the top of the screen, so you know it’s ready.",
  liveWords: "Show your words below the pill as you speak. It doesn’t change what gets pasted.",
  position: "Top of screen",
  place: "at the top of the screen",
});

export function topOverlayWords(words: DesktopWords = desktopWords()): TopOverlayWords {
  return words === MAC ? MAC_TOP_OVERLAY : PC_TOP_OVERLAY;
}

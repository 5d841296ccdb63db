// What the window knows of the platform it runs on: the core's record (get_platform_info) once it
// was asked for, and until then, or when asking fails, a built-in record chosen from what the
// browser says about itself.
//
//   const info = currentPlatformInfo();                       // never fails
//   loadPlatformInfo().catch(() => currentPlatformInfo());     // the authoritative record
//
// Style sheets select platform-only rules on the root element's `data-platform` attribute.
import { invoke } from "../bridge";
import { isRecord } from "../bridge/protocol";

export interface DefaultHotkeys {
  dictation: string;
  command: string;
  translate: string;
}

export interface PlatformCapabilities {
  advancedHotkeys: boolean;
  /** When false the hotkey recorder refuses the Fn key. */
  fnHotkey: boolean;
  richClipboard: boolean;
  mediaControl: boolean;
  taskbarVisibility: boolean;
}

export interface PlatformInfo {
  /** "macos" or "windows". */
  platform: string;
  displayName: string;
  defaultHotkeys: DefaultHotkeys;
  capabilities: PlatformCapabilities;
  /**
   * The desktop the pages run on, whose keys and places they name ("macos", "windows", "linux"); the
   * page rules follow `platform`. A core that does not say counts as running on `platform`.
   */
  desktop: string;
}

export const MACOS_PLATFORM_INFO: PlatformInfo = Object.freeze({
  platform: "macos",
  displayName: "macOS",
  defaultHotkeys: Object.freeze({
    dictation: "Option+Space",
    command: "Option+Shift+Space",
    translate: "Control+Shift+Space",
  }),
  capabilities: Object.freeze({
    advancedHotkeys: true,
    fnHotkey: true,
    richClipboard: true,
    mediaControl: true,
    taskbarVisibility: false,
  }),
  desktop: "macos",
});

export const WINDOWS_PLATFORM_INFO: PlatformInfo = Object.freeze({
  platform: "windows",
  displayName: "Windows",
  defaultHotkeys: Object.freeze({
    dictation: "Control+Alt+Space",
    command: "Control+Alt+Shift+Space",
    translate: "Control+Shift+Space",
  }),
  capabilities: Object.freeze({
    advancedHotkeys: true,
    fnHotkey: false,
    richClipboard: true,
    mediaControl: true,
    taskbarVisibility: true,
  }),
  desktop: "windows",
});

/** The built-in record for a browser that describes itself this way. */
export function builtInPlatformInfo(userAgent: string, platform: string): PlatformInfo {
  return /windows/i.test(`${userAgent} ${platform}`) ? WINDOWS_PLATFORM_INFO : MACOS_PLATFORM_INFO;
}

function browserBuiltIn(): PlatformInfo {
  if (typeof navigator === "undefined") return MACOS_PLATFORM_INFO;
  return builtInPlatformInfo(navigator.userAgent ?? "", navigator.platform ?? "");
}

let held: PlatformInfo = browserBuiltIn();

export function currentPlatformInfo(): PlatformInfo {
  return held;
}

function rootElement(): HTMLElement | null {
  return typeof document === "undefined" ? null : document.documentElement;
}

/** Puts the held record's platform on the root element for the style sheets. */
export function applyPlatformAttribute(root: HTMLElement | null = rootElement()): void {
  if (!root) return;
  root.dataset.platform = held.platform;
  root.dataset.desktop = held.desktop;
}

const allStrings = (v: unknown, keys: string[]) => isRecord(v) && keys.every((k) => typeof v[k] === "string");
const allBooleans = (v: unknown, keys: string[]) => isRecord(v) && keys.every((k) => typeof v[k] === "boolean");

/** The record when the answer has its shape; anything else is not taken, so callers keep a usable record. */
export function parsePlatformInfo(answer: unknown): PlatformInfo | null {
  if (!allStrings(answer, ["platform", "displayName"])) return null;
  const { defaultHotkeys, capabilities } = answer as Record<string, unknown>;
  if (!allStrings(defaultHotkeys, ["dictation", "command", "translate"])) return null;
  if (!allBooleans(capabilities, ["advancedHotkeys", "fnHotkey", "richClipboard", "mediaControl", "taskbarVisibility"])) {
    return null;
  }
  const a = answer as Record<string, unknown>;
  const h = defaultHotkeys as Record<string, string>;
  const c = capabilities as Record<string, boolean>;
  return {
    platform: a.platform as string,
    displayName: a.displayName as string,
    defaultHotkeys: { dictation: h.dictation, command: h.command, translate: h.translate },
    capabilities: {
      advancedHotkeys: c.advancedHotkeys,
      fnHotkey: c.fnHotkey,
      richClipboard: c.richClipboard,
      mediaControl: c.mediaControl,
      taskbarVisibility: c.taskbarVisibility,
    },
    desktop: typeof a.desktop === "string" ? a.desktop : (a.platform as string),
  };
}

export type AskCore = () => Promise<unknown>;
const askCore: AskCore = () => invoke("get_platform_info");

/**
 * Asks the core, holds its answer and puts it on the root element. A failure (or an answer of
 * another shape) rejects and leaves the held record as it was; callers catch it and go on with
 * `currentPlatformInfo()`.
 */
export async function loadPlatformInfo(ask: AskCore = askCore): Promise<PlatformInfo> {
  const info = parsePlatformInfo(await ask());
  if (!info) throw new Error("get_platform_info answered a record of an unknown shape");
  held = info;
  applyPlatformAttribute();
  return info;
}

/** Tests: back to the built-in record of this browser (or of the given description). */
export function resetPlatformInfoForTests(describe?: { userAgent: string; platform: string }): void {
  held = describe ? builtInPlatformInfo(describe.userAgent, describe.platform) : browserBuiltIn();
}

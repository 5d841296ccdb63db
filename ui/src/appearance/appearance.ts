// Window appearance: chrome theme, tint colour and opacity, accent colour. Stored in
// "settings.json", turned into attributes and CSS custom properties on each page's root
// element, and mirrored to the native window chrome by the main window.
import type { SettingsStore } from "../store/settingsStore";

export type ChromeTheme = "dark" | "highContrast";

export interface Appearance {
  chromeTheme: ChromeTheme;
  tintColor: string;
  /** Percent, 0..100; may be fractional when stored so. */
  tintOpacity: number;
  accentColor: string;
  accentLinked: boolean;
}

export const APPEARANCE_KEY = {
  chromeTheme: "appearanceChromeTheme",
  tintColor: "appearanceTintColor",
  tintOpacity: "appearanceTintOpacity",
  accentColor: "appearanceAccentColor",
  accentLinked: "appearanceAccentLinked",
} as const satisfies Record<keyof Appearance, string>;

export const OLDER_TINT_HUE_KEY = "appearanceTintHue";
export const OLDER_TINT_INTENSITY_KEY = "appearanceTintIntensity";
/** Watched as an appearance key, never read or written. */
export const TRANSPARENCY_KEY = "appearanceTransparency";

/** A "setting-changed" for any of these makes a page re-read its appearance. */
export const APPEARANCE_KEYS: ReadonlySet<string> = new Set([
  ...Object.values(APPEARANCE_KEY),
  OLDER_TINT_HUE_KEY,
  OLDER_TINT_INTENSITY_KEY,
  TRANSPARENCY_KEY,
]);

export const DEFAULT_TINT = "#6550ff";
export const DEFAULT_TINT_OPACITY = 25;

export const DEFAULT_APPEARANCE: Appearance = {
  chromeTheme: "dark",
  tintColor: DEFAULT_TINT,
  tintOpacity: DEFAULT_TINT_OPACITY,
  accentColor: DEFAULT_TINT,
  accentLinked: true,
};

// ---------------------------------------------------------------------------
// Colours

export function isValidColor(value: unknown): value is string {
  return typeof value === "string" && /^#[0-9a-fA-F]{6}$/.test(value);
}

/** The colour lower-cased, or the default tint for anything that is not "#" and six hex digits. */
export function colorOrDefault(value: unknown): string {
  return isValidColor(value) ? value.toLowerCase() : DEFAULT_TINT;
}

export interface Rgb {
  r: number;
  g: number;
  b: number;
}

export function hexToRgb(color: unknown): Rgb {
  const hex = colorOrDefault(color);
  return {
    r: parseInt(hex.slice(1, 3), 16),
    g: parseInt(hex.slice(3, 5), 16),
    b: parseInt(hex.slice(5, 7), 16),
  };
}

const hex2 = (channel: number) => channel.toString(16).padStart(2, "0");

/** The tint of the older hue setting: HSL(hue, 72 %, 48 %). */
export function hueToColor(hue: number): string {
  const h = (((hue % 360) + 360) % 360) / 360;
  const s = 0.72;
  const l = 0.48;
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const channel = (x: number) => {
    let t = x;
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    let v: number;
    if (t < 1 / 6) v = p + (q - p) * 6 * t;
    else if (t < 1 / 2) v = q;
    else if (t < 2 / 3) v = p + (q - p) * (2 / 3 - t) * 6;
    else v = p;
    return hex2(Math.floor(v * 255 + 0.5));
  };
  return `#${channel(h + 1 / 3)}${channel(h)}${channel(h - 1 / 3)}`;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const isNumber = (value: unknown): value is number => typeof value === "number" && !Number.isNaN(value);

// ---------------------------------------------------------------------------
// Reading and writing

export interface StoredAppearance {
  chromeTheme?: unknown;
  tintColor?: unknown;
  tintOpacity?: unknown;
  accentColor?: unknown;
  accentLinked?: unknown;
  tintHue?: unknown;
  tintIntensity?: unknown;
}

/** Stored values of the wrong type or form fall back one by one; nothing is reported. */
export function appearanceFromStored(stored: StoredAppearance): Appearance {
  let tintColor = DEFAULT_TINT;
  if (isValidColor(stored.tintColor)) tintColor = stored.tintColor.toLowerCase();
  else if (isNumber(stored.tintHue)) tintColor = hueToColor(clamp(stored.tintHue, 0, 360));

  let tintOpacity = DEFAULT_TINT_OPACITY;
  if (isNumber(stored.tintOpacity)) tintOpacity = stored.tintOpacity;
  else if (isNumber(stored.tintIntensity)) tintOpacity = clamp(stored.tintIntensity, 0, 100);
  tintOpacity = clamp(tintOpacity, 0, 100);

  return {
    chromeTheme: stored.chromeTheme === "highContrast" ? "highContrast" : "dark",
    tintColor,
    tintOpacity,
    accentColor: isValidColor(stored.accentColor) ? stored.accentColor.toLowerCase() : tintColor,
    accentLinked: typeof stored.accentLinked === "boolean" ? stored.accentLinked : true,
  };
}

/** A key the store cannot give reads as missing. */
export async function readAppearance(store: SettingsStore): Promise<Appearance> {
  const read = (key: string) => store.get(key).catch(() => undefined);
  const [chromeTheme, tintColor, tintOpacity, accentColor, accentLinked, tintHue, tintIntensity] = await Promise.all([
    read(APPEARANCE_KEY.chromeTheme),
    read(APPEARANCE_KEY.tintColor),
    read(APPEARANCE_KEY.tintOpacity),
    read(APPEARANCE_KEY.accentColor),
    read(APPEARANCE_KEY.accentLinked),
    read(OLDER_TINT_HUE_KEY),
    read(OLDER_TINT_INTENSITY_KEY),
  ]);
  return appearanceFromStored({ chromeTheme, tintColor, tintOpacity, accentColor, accentLinked, tintHue, tintIntensity });
}

/** The stored form of the fields present in `partial`. */
export function storedAppearanceValues(partial: Partial<Appearance>): Array<[string, unknown]> {
  const out: Array<[string, unknown]> = [];
  if (partial.chromeTheme !== undefined) out.push([APPEARANCE_KEY.chromeTheme, partial.chromeTheme]);
  if (partial.tintColor !== undefined) out.push([APPEARANCE_KEY.tintColor, colorOrDefault(partial.tintColor)]);
  if (partial.tintOpacity !== undefined) {
    out.push([APPEARANCE_KEY.tintOpacity, Math.round(clamp(isNumber(partial.tintOpacity) ? partial.tintOpacity : 0, 0, 100))]);
  }
  if (partial.accentColor !== undefined) out.push([APPEARANCE_KEY.accentColor, colorOrDefault(partial.accentColor)]);
  if (partial.accentLinked !== undefined) out.push([APPEARANCE_KEY.accentLinked, partial.accentLinked]);
  return out;
}

/** Writes only the fields present, then saves once. */
export async function writeAppearance(store: SettingsStore, partial: Partial<Appearance>): Promise<void> {
  for (const [key, value] of storedAppearanceValues(partial)) await store.set(key, value);
  await store.save();
}

// ---------------------------------------------------------------------------
// Applying to a page

export interface ApplyOptions {
  /** The tinted layer behind the window's content; the overlay turns it off. */
  tintLayer?: boolean;
}

export interface AppliedAppearance {
  attributes: Record<string, string | null>;
  properties: Record<string, string>;
}

/** What `applyAppearance` puts on the root element; null removes an attribute. */
export function appearanceStyle(appearance: Appearance, options: ApplyOptions = {}): AppliedAppearance {
  const tint = hexToRgb(appearance.tintColor);
  const accent = hexToRgb(appearance.accentLinked ? appearance.tintColor : appearance.accentColor);
  const opacity = clamp(isNumber(appearance.tintOpacity) ? appearance.tintOpacity : DEFAULT_TINT_OPACITY, 0, 100);
  return {
    attributes: {
      "data-chrome-theme": appearance.chromeTheme,
      "data-chrome-tint": options.tintLayer === false ? "off" : null,
    },
    properties: {
      "--window-chrome-transparency": "1",
      "--window-chrome-tint-r": String(tint.r),
      "--window-chrome-tint-g": String(tint.g),
      "--window-chrome-tint-b": String(tint.b),
      "--windows-glass-tint-r": String(Math.round(tint.r * 0.7)),
      "--windows-glass-tint-g": String(Math.round(tint.g * 0.7)),
      "--windows-glass-tint-b": String(Math.round(tint.b * 0.7)),
      "--window-chrome-tint-opacity": String(opacity / 100),
      "--accent-r": String(accent.r),
      "--accent-g": String(accent.g),
      "--accent-b": String(accent.b),
    },
  };
}

export function applyAppearance(appearance: Appearance, options: ApplyOptions = {}, root: HTMLElement = document.documentElement) {
  const { attributes, properties } = appearanceStyle(appearance, options);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === null) root.removeAttribute(name);
    else root.setAttribute(name, value);
  }
  for (const [name, value] of Object.entries(properties)) root.style.setProperty(name, value);
}

// ---------------------------------------------------------------------------
// Changes from the Appearance page

/** What the Appearance page's Window tab asks for. */
export type AppearanceRequest =
  | { kind: "theme"; theme: ChromeTheme }
  | { kind: "tint"; color: string }
  | { kind: "accent"; color: string }
  | { kind: "matchTint"; on: boolean }
  | { kind: "opacity"; value: number };

export interface AppearanceChange {
  partial: Partial<Appearance>;
  /** The one key announced for the change, even when the partial holds two fields. */
  primaryKey: string;
}

export function appearanceChangeFor(current: Appearance, request: AppearanceRequest): AppearanceChange {
  switch (request.kind) {
    case "theme":
      return { partial: { chromeTheme: request.theme }, primaryKey: APPEARANCE_KEY.chromeTheme };
    case "tint":
      return {
        partial: current.accentLinked ? { tintColor: request.color, accentColor: request.color } : { tintColor: request.color },
        primaryKey: APPEARANCE_KEY.tintColor,
      };
    case "accent":
      // Picking an accent unlinks it from the tint.
      return { partial: { accentColor: request.color, accentLinked: false }, primaryKey: APPEARANCE_KEY.accentColor };
    case "matchTint":
      return {
        partial: request.on ? { accentLinked: true, accentColor: current.tintColor } : { accentLinked: false },
        primaryKey: APPEARANCE_KEY.accentLinked,
      };
    case "opacity":
      return { partial: { tintOpacity: request.value }, primaryKey: APPEARANCE_KEY.tintOpacity };
  }
}

/** The colour the page's picker edits: the tint, or the accent in use. */
export function editedColor(appearance: Appearance, target: "tint" | "accent"): string {
  return target === "tint" || appearance.accentLinked ? appearance.tintColor : appearance.accentColor;
}

export interface AppearanceEffects {
  store: SettingsStore;
  /** Shows the merged record in the page's state (first, before anything can fail). */
  show: (merged: Appearance) => void;
  apply: (merged: Appearance) => void;
  announce: (event: "setting-changed", payload: { key: string; value: unknown }) => Promise<void>;
  syncNativeChrome: (theme: ChromeTheme) => Promise<unknown>;
}

const FIELD_OF_KEY = Object.fromEntries(Object.entries(APPEARANCE_KEY).map(([field, key]) => [key, field])) as Record<
  string,
  keyof Appearance
>;

/**
 * One change from the Appearance page: show, write and save, apply, announce the primary key,
 * and for a theme change tell the native chrome (whose failure is ignored). A failed write
 * rejects before anything is announced.
 */
export async function changeAppearance(
  current: Appearance,
  change: AppearanceChange,
  effects: AppearanceEffects,
): Promise<Appearance> {
  const merged: Appearance = { ...current, ...change.partial };
  effects.show(merged);
  await writeAppearance(effects.store, change.partial);
  effects.apply(merged);
  const field = FIELD_OF_KEY[change.primaryKey];
  await effects.announce("setting-changed", { key: change.primaryKey, value: field === undefined ? null : merged[field] });
  if (change.primaryKey === APPEARANCE_KEY.chromeTheme) await effects.syncNativeChrome(merged.chromeTheme).catch(() => {});
  return merged;
}

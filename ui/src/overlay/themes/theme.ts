// The pill and live-words bubble themes: their 16 settings, the built-in and the user's presets,
// colour texts, and the rules the editor follows when values and presets change.
import type { SettingsStore } from "../../store/settingsStore";

export interface PillTheme {
  idleBg: string;
  idleBorderColor: string;
  idleBorderWidth: number;
  idleOpacity: number;
  activeBg: string;
  activeBorderColor: string;
  activeBorderWidth: number;
  activeOpacity: number;
  barColorLow: string;
  barColorMid: string;
  barColorHigh: string;
}

export interface BubbleTheme {
  bubbleBg: string;
  bubbleOpacity: number;
  bubbleBorderWidth: number;
  bubbleBorderColor: string;
  bubbleTextColor: string;
}

export type ThemeValues = PillTheme & BubbleTheme;
export type ThemeName = keyof ThemeValues;
export type ThemeKind = "pill" | "bubble";

export const THEME_KEYS: Record<ThemeName, string> = {
  idleBg: "themeIdleBg",
  idleBorderColor: "themeIdleBorderColor",
  idleBorderWidth: "themeIdleBorderWidth",
  idleOpacity: "themeIdleOpacity",
  activeBg: "themeActiveBg",
  activeBorderColor: "themeActiveBorderColor",
  activeBorderWidth: "themeActiveBorderWidth",
  activeOpacity: "themeActiveOpacity",
  barColorLow: "themeBarColorLow",
  barColorMid: "themeBarColorMid",
  barColorHigh: "themeBarColorHigh",
  bubbleBg: "themeBubbleBg",
  bubbleOpacity: "themeBubbleOpacity",
  bubbleBorderWidth: "themeBubbleBorderWidth",
  bubbleBorderColor: "themeBubbleBorderColor",
  bubbleTextColor: "themeBubbleTextColor",
};

export const PILL_NAMES: readonly (keyof PillTheme)[] = [
  "idleBg",
  "idleBorderColor",
  "idleBorderWidth",
  "idleOpacity",
  "activeBg",
  "activeBorderColor",
  "activeBorderWidth",
  "activeOpacity",
  "barColorLow",
  "barColorMid",
  "barColorHigh",
];
export const BUBBLE_NAMES: readonly (keyof BubbleTheme)[] = ["bubbleBg", "bubbleOpacity", "bubbleBorderWidth", "bubbleBorderColor", "bubbleTextColor"];
export const namesOf = (kind: ThemeKind): readonly ThemeName[] => (kind === "pill" ? PILL_NAMES : BUBBLE_NAMES);

export const DEFAULT_PILL: PillTheme = {
  idleBg: "rgba(255,255,255,0.25)",
  idleBorderColor: "#979797",
  idleBorderWidth: 0.25,
  idleOpacity: 1,
  activeBg: "#ffffff",
  activeBorderColor: "rgba(167,167,167,0.7)",
  activeBorderWidth: 0.25,
  activeOpacity: 1,
  barColorLow: "#000000",
  barColorMid: "#000000",
  barColorHigh: "#000000",
};
export const DEFAULT_BUBBLE: BubbleTheme = {
  bubbleBg: "#ffffff",
  bubbleOpacity: 1,
  bubbleBorderWidth: 0.25,
  bubbleBorderColor: "#b7b7b7",
  bubbleTextColor: "#000000",
};
export const DEFAULT_THEME: ThemeValues = { ...DEFAULT_PILL, ...DEFAULT_BUBBLE };

export interface ThemePreset<T> {
  id: string;
  name: string;
  theme: T;
  createdAt?: number;
  updatedAt?: number;
}

type PillRow = [string, string, string, string, number, number, string, string, number, number, string, string, string];
const PILL_ROWS: PillRow[] = [
  ["sorvane-modern", "Sorvane Modern", "rgba(255,255,255,0.25)", "#979797", 0.25, 1, "#ffffff", "rgba(167,167,167,0.7)", 0.25, 1, "#000000", "#000000", "#000000"],
  ["sorvane-classic", "Sorvane Classic", "rgba(0,0,0,0.7)", "rgba(94,94,94,1)", 0.5, 1, "rgba(0,0,0,1.0)", "rgba(94,94,94,1)", 1.5, 1, "#3B82F6", "#A855F7", "#EC4899"],
  ["northern-glow", "Northern Glow", "#0F172A", "#334155", 0.75, 0.95, "#111827", "#22D3EE", 1.5, 1, "#22D3EE", "#818CF8", "#F472B6"],
  ["ember-signal", "Ember Signal", "#1C1917", "#78716C", 0.75, 0.94, "#292524", "#FB923C", 1.5, 1, "#F59E0B", "#F97316", "#EF4444"],
  ["paper-note", "Paper Note", "#FFF7ED", "#FED7AA", 0.75, 0.96, "#FFEDD5", "#FDBA74", 1.5, 1, "#FDBA74", "#FB923C", "#EA580C"],
  ["midnight-glass", "Midnight Glass", "#111827", "#374151", 0.75, 0.9, "#1F2937", "#4B5563", 1.5, 1, "#6B7280", "#9CA3AF", "#F3F4F6"],
  ["cyber-neon", "Cyber Neon", "#0A0A0A", "#16A34A", 0.75, 0.95, "#000000", "#22C55E", 1.5, 1, "#22C55E", "#06B6D4", "#D946EF"],
  ["forest-whisper", "Forest Whisper", "#064E3B", "#047857", 0.75, 0.9, "#022C22", "#10B981", 1.5, 1, "#34D399", "#A7F3D0", "#FDE047"],
  ["sunset-mirage", "Sunset Mirage", "#4C1D95", "#7C3AED", 0.75, 0.95, "#2E1065", "#8B5CF6", 1.5, 1, "#C084FC", "#F472B6", "#FBBF24"],
  ["miami-vice", "Miami Vice", "#134E4A", "#0D9488", 0.75, 0.95, "#042F2E", "#14B8A6", 1.5, 1, "#2DD4BF", "#F472B6", "#FDE047"],
  ["flamingo-beach", "Flamingo Beach", "#FEF3C7", "#FDE68A", 0.75, 0.95, "#FFFBEB", "#FCD34D", 1.5, 1, "#38BDF8", "#F472B6", "#E879F9"],
];

type BubbleRow = [string, string, string, number, number, string, string];
const BUBBLE_ROWS: BubbleRow[] = [
  ["sorvane-modern-bubble", "Sorvane Modern", "#ffffff", 1, 0.25, "#b7b7b7", "#000000"],
  ["sorvane-classic-bubble", "Sorvane Classic", "#1A1A1A", 0.8, 1, "rgba(255,255,255,0.1)", "#ffffff"],
  ["paper-note", "Paper Note", "#FFF7ED", 0.96, 1, "#FED7AA", "#7C2D12"],
  ["midnight-glass", "Midnight Glass", "#111827", 0.9, 1.25, "#374151", "#F9FAFB"],
  ["northern-glow", "Northern Glow", "#0F172A", 0.95, 1, "#334155", "#E0F2FE"],
  ["ember-signal", "Ember Signal", "#1C1917", 0.94, 1, "#78716C", "#FFEDD5"],
  ["cyber-neon", "Cyber Neon", "#0A0A0A", 0.95, 1, "#16A34A", "#A7F3D0"],
  ["forest-whisper", "Forest Whisper", "#064E3B", 0.9, 1, "#047857", "#D1FAE5"],
  ["sunset-mirage", "Sunset Mirage", "#4C1D95", 0.95, 1, "#7C3AED", "#EDE9FE"],
  ["miami-vice", "Miami Vice", "#134E4A", 0.95, 1, "#0D9488", "#CCFBF1"],
  ["flamingo-beach", "Flamingo Beach", "#FEF3C7", 0.95, 1, "#FDE68A", "#92400E"],
];

/** Drops entries without id, name or theme and repeated ids; an empty list becomes the one "Default". */
export function cleanPresets<T>(list: ReadonlyArray<Partial<ThemePreset<T>>>, kind: ThemeKind, fallback: T): ThemePreset<T>[] {
  const seen = new Set<string>();
  const out: ThemePreset<T>[] = [];
  for (const p of list) {
    if (!p || !p.id || !p.name || !p.theme || seen.has(p.id)) continue;
    seen.add(p.id);
    out.push(p as ThemePreset<T>);
  }
  return out.length ? out : [{ id: kind === "pill" ? "default-pill" : "default-bubble", name: "Default", theme: fallback }];
}

export const BUILT_IN_PILL_PRESETS: ThemePreset<PillTheme>[] = cleanPresets(
  PILL_ROWS.map(([id, name, ...v]) => ({ id, name, theme: Object.fromEntries(PILL_NAMES.map((n, i) => [n, v[i]])) as unknown as PillTheme })),
  "pill",
  DEFAULT_PILL,
);
export const BUILT_IN_BUBBLE_PRESETS: ThemePreset<BubbleTheme>[] = cleanPresets(
  BUBBLE_ROWS.map(([id, name, bubbleBg, bubbleOpacity, bubbleBorderWidth, bubbleBorderColor, bubbleTextColor]) => ({
    id,
    name,
    theme: { bubbleBg, bubbleOpacity, bubbleBorderWidth, bubbleBorderColor, bubbleTextColor },
  })),
  "bubble",
  DEFAULT_BUBBLE,
);

export const PRESET_KEYS = {
  pill: { list: "themeCustomPillPresets", selected: "themePresetSelectedPill" },
  bubble: { list: "themeCustomBubblePresets", selected: "themePresetSelectedBubble" },
} as const;

// ---- colour texts ----

const HEX6 = /^#[0-9a-f]{6}$/i;

/** A colour text as a six-digit hex colour and an alpha. */
export function parseThemeColor(text: string, fallback: string): { color: string; alpha: number } {
  const t = (text ?? "").trim();
  if (t.startsWith("#")) return { color: t, alpha: 1 };
  const m = /^rgba?\(([^)]*)\)$/i.exec(t);
  if (m) {
    const parts = m[1].split(",").map((p) => Number(p.trim()));
    if (parts.length >= 3 && parts.slice(0, 3).every(Number.isFinite)) {
      const hex = parts
        .slice(0, 3)
        .map((n) => Math.min(255, Math.max(0, Math.round(n))).toString(16).padStart(2, "0"))
        .join("");
      const alpha = parts.length >= 4 && Number.isFinite(parts[3]) ? Math.min(1, Math.max(0, parts[3])) : 1;
      return { color: `#${hex}`, alpha };
    }
  }
  return { color: fallback, alpha: 1 };
}

/** A hex colour and alpha as the text the theme stores: the hex when opaque, else rgba(). */
export function formatThemeColor(hex: string, alpha?: number): string {
  if (alpha === undefined || alpha >= 0.999) return hex;
  let digits = hex.replace(/^#/, "");
  if (digits.length === 3) digits = digits.split("").map((c) => c + c).join("");
  const ch = [0, 2, 4].map((i) => {
    const v = parseInt(digits.slice(i, i + 2), 16);
    return Number.isFinite(v) ? v : 0;
  });
  const a = Math.min(1, Math.max(0, alpha));
  return `rgba(${ch[0]},${ch[1]},${ch[2]},${a})`;
}

export const isHex6 = (text: string) => HEX6.test(text);

// ---- loading and writing ----

export async function loadPillTheme(store: SettingsStore): Promise<ThemeValues> {
  const out = { ...DEFAULT_THEME } as Record<ThemeName, string | number>;
  for (const name of Object.keys(THEME_KEYS) as ThemeName[]) {
    const stored = await store.get(THEME_KEYS[name]).catch(() => undefined);
    if (stored !== undefined && stored !== null && typeof stored === typeof DEFAULT_THEME[name]) out[name] = stored as string | number;
  }
  return out as unknown as ThemeValues;
}

/** What theme writes need of the settings handle (`bridge/settings.ts`). */
export interface ThemeWriter {
  writeMany(entries: Record<string, unknown>, options?: { announce?: boolean | string[] }): Promise<void>;
}

/** Stores every value under its key, saves once, then announces each one. */
export async function applyThemeValues(writer: ThemeWriter, values: Partial<ThemeValues>, announce = true) {
  const entries = Object.fromEntries((Object.entries(values) as Array<[ThemeName, unknown]>).map(([n, v]) => [THEME_KEYS[n], v]));
  await writer.writeMany(entries, { announce });
}

// ---- preset rules ----

export const foldName = (text: string) => text.trim().replace(/\s+/g, " ");

export function newPresetId(name: string, now: number): string {
  const slug =
    name
      .toLowerCase()
      .trim()
      .replace(/[^a-z0-9]+/g, "-")
      .replace(/^-+|-+$/g, "") || "theme";
  return `custom-${slug}-${now}`;
}

/** One kind's editor state: the selection, its baseline and the user's presets. */
export interface PresetState<T> {
  selected: string;
  baseline: T;
  custom: ThemePreset<T>[];
}

export function pickTheme<T extends object>(values: ThemeValues, kind: ThemeKind): T {
  return Object.fromEntries(namesOf(kind).map((n) => [n, values[n]])) as T;
}

/** The selection and baseline a page starts with. */
export function initialPresetState<T extends object>(
  kind: ThemeKind,
  builtIns: ThemePreset<T>[],
  custom: ThemePreset<T>[],
  storedSelection: unknown,
  values: ThemeValues,
): PresetState<T> {
  const found = builtIns.find((p) => p.id === storedSelection) ?? custom.find((p) => p.id === storedSelection) ?? builtIns[0];
  if (!found) return { selected: "custom", baseline: pickTheme<T>(values, kind), custom };
  return { selected: found.id, baseline: found.theme, custom };
}

/** After one value was edited: a built-in selection turns to "custom"; a user preset stays. */
export function afterEdit<T>(state: PresetState<T>, builtIns: ThemePreset<T>[]): PresetState<T> {
  return builtIns.some((p) => p.id === state.selected) ? { ...state, selected: "custom" } : state;
}

export function hasUnsavedChanges<T extends object>(current: T, baseline: T): boolean {
  return (Object.keys(baseline) as Array<keyof T>).some((k) => current[k] !== baseline[k]);
}

/** Saving with the name field; null when nothing is saved. */
export function savePreset<T>(state: PresetState<T>, current: T, field: string, now: number): PresetState<T> | null {
  const name = foldName(field);
  const selectedUser = state.custom.find((p) => p.id === state.selected);
  if (selectedUser) {
    const taken = name !== "" && state.custom.some((p) => p.id !== selectedUser.id && p.name.toLowerCase() === name.toLowerCase());
    const updated = { ...selectedUser, theme: current, updatedAt: now, name: name && !taken ? name : selectedUser.name };
    return { selected: updated.id, baseline: current, custom: state.custom.map((p) => (p.id === updated.id ? updated : p)) };
  }
  if (field !== "" && name === "") return null;
  const finalName = name || "Custom";
  const existing = state.custom.find((p) => p.name.toLowerCase() === finalName.toLowerCase());
  if (existing) {
    const updated = { ...existing, name: finalName, theme: current, updatedAt: now };
    return { selected: existing.id, baseline: current, custom: state.custom.map((p) => (p.id === existing.id ? updated : p)) };
  }
  const created: ThemePreset<T> = { id: newPresetId(finalName, now), name: finalName, theme: current, createdAt: now, updatedAt: now };
  return { selected: created.id, baseline: current, custom: [...state.custom, created] };
}

export function renamePreset<T>(state: PresetState<T>, field: string, now: number): PresetState<T> | null {
  const name = foldName(field);
  if (!name || !state.custom.some((p) => p.id === state.selected)) return null;
  return { ...state, custom: state.custom.map((p) => (p.id === state.selected ? { ...p, name, updatedAt: now } : p)) };
}

/** Removes the selected user preset; the caller then selects the first built-in. */
export function deletePreset<T>(state: PresetState<T>): ThemePreset<T>[] | null {
  if (!state.custom.some((p) => p.id === state.selected)) return null;
  return state.custom.filter((p) => p.id !== state.selected);
}

import { describe, expect, it } from "vitest";
import {
  afterEdit,
  BUILT_IN_BUBBLE_PRESETS,
  BUILT_IN_PILL_PRESETS,
  cleanPresets,
  DEFAULT_PILL,
  deletePreset,
  formatThemeColor,
  hasUnsavedChanges,
  initialPresetState,
  DEFAULT_THEME,
  newPresetId,
  parseThemeColor,
  renamePreset,
  savePreset,
  type PillTheme,
  type PresetState,
} from "./theme";

describe("colour texts", () => {
  it.each([
    ["rgba(167,167,167,0.7)", { color: "#a7a7a7", alpha: 0.7 }],
    ["#3B82F6", { color: "#3B82F6", alpha: 1 }],
    ["rgba(0,0,0,1.0)", { color: "#000000", alpha: 1 }],
    ["RGB(255, 16, 0)", { color: "#ff1000", alpha: 1 }],
    ["rgba(255,255,255,3)", { color: "#ffffff", alpha: 1 }],
    ["rgba(255,255,255,-1)", { color: "#ffffff", alpha: 0 }],
    ["transparent", { color: "#5E5E5E", alpha: 1 }],
    ["", { color: "#5E5E5E", alpha: 1 }],
  ])("parseThemeColor(%j)", (text, expected) => {
    expect(parseThemeColor(text, "#5E5E5E")).toEqual(expected);
  });

  it.each([
    ["#ff0000", undefined, "#ff0000"],
    ["#ff0000", 1, "#ff0000"],
    ["#ff0000", 0.9995, "#ff0000"],
    ["#ff0000", 0.7, "rgba(255,0,0,0.7)"],
    ["#f00", 0.5, "rgba(255,0,0,0.5)"],
    ["#zzzzzz", 0.5, "rgba(0,0,0,0.5)"],
    ["#a7a7a7", -2, "rgba(167,167,167,0)"],
  ])("formatThemeColor(%j, %j) → %j", (hex, alpha, text) => {
    expect(formatThemeColor(hex, alpha)).toBe(text);
  });
});

describe("presets", () => {
  const northern = BUILT_IN_PILL_PRESETS.find((p) => p.id === "northern-glow")!;
  const start = (): PresetState<PillTheme> => initialPresetState("pill", BUILT_IN_PILL_PRESETS, [], "northern-glow", { ...DEFAULT_THEME, ...northern.theme });

  it("ships eleven pill and eleven bubble presets, Sorvane Modern first", () => {
    expect(BUILT_IN_PILL_PRESETS).toHaveLength(11);
    expect(BUILT_IN_BUBBLE_PRESETS).toHaveLength(11);
    expect(BUILT_IN_PILL_PRESETS[0]).toMatchObject({ id: "sorvane-modern", theme: DEFAULT_PILL });
    expect(initialPresetState("pill", BUILT_IN_PILL_PRESETS, [], undefined, DEFAULT_THEME).selected).toBe("sorvane-modern");
  });

  it("an edit of a built-in turns the selection to custom; saving names it Custom, then overwrites it", () => {
    const edited = { ...northern.theme, idleOpacity: 0.5 };
    const afterChange = afterEdit(start(), BUILT_IN_PILL_PRESETS);
    expect(afterChange.selected).toBe("custom");
    expect(hasUnsavedChanges(edited, afterChange.baseline)).toBe(true);

    const first = savePreset(afterChange, edited, "", 1000)!;
    expect(first.custom).toEqual([{ id: "custom-custom-1000", name: "Custom", theme: edited, createdAt: 1000, updatedAt: 1000 }]);
    expect(first.selected).toBe("custom-custom-1000");
    expect(hasUnsavedChanges(edited, first.baseline)).toBe(false);

    // A user preset stays selected after an edit; "Custom " through a built-in overwrites it.
    expect(afterEdit(first, BUILT_IN_PILL_PRESETS).selected).toBe("custom-custom-1000");
    const again = savePreset({ ...first, selected: "custom" }, { ...edited, idleOpacity: 0.3 }, "Custom ", 2000)!;
    expect(again.custom).toHaveLength(1);
    expect(again.custom[0]).toMatchObject({ id: "custom-custom-1000", name: "Custom", updatedAt: 2000, theme: { idleOpacity: 0.3 } });
  });

  it("a field of only blanks saves nothing", () => {
    expect(savePreset(start(), northern.theme, "   ", 1)).toBeNull();
  });

  it("saving a user preset under another user preset's name keeps its old name", () => {
    let state = savePreset(start(), northern.theme, "Alpha", 1)!;
    state = savePreset({ ...state, selected: "custom" }, northern.theme, "Beta", 2)!;
    const beta = state.custom[1];
    const saved = savePreset({ ...state, selected: beta.id }, DEFAULT_PILL, "alpha", 3)!;
    expect(saved.custom.map((p) => p.name)).toEqual(["Alpha", "Beta"]);
    expect(saved.custom[1].theme).toEqual(DEFAULT_PILL);
    const renamed = savePreset({ ...state, selected: beta.id }, DEFAULT_PILL, "  Gamma   ray ", 4)!;
    expect(renamed.custom[1].name).toBe("Gamma ray");
  });

  it("rename and delete act only on a selected user preset", () => {
    const state = savePreset(start(), northern.theme, "Mine", 5)!;
    expect(renamePreset(state, "Yours", 6)!.custom[0]).toMatchObject({ name: "Yours", updatedAt: 6 });
    expect(renamePreset(state, "   ", 6)).toBeNull();
    expect(deletePreset(state)).toEqual([]);
    expect(deletePreset({ ...state, selected: "northern-glow" })).toBeNull();
  });

  it.each([
    ["My Theme!", "custom-my-theme-7"],
    ["  ---  ", "custom-theme-7"],
    ["Ünïcode 2", "custom-n-code-2-7"],
  ])("newPresetId(%j)", (name, id) => {
    expect(newPresetId(name, 7)).toBe(id);
  });

  it("cleaning drops broken and repeated entries, and never leaves the list empty", () => {
    const theme = { a: 1 };
    expect(cleanPresets([{ id: "x", name: "X", theme }, { id: "x", name: "Again", theme }, { name: "No id", theme }, { id: "y", name: "Y" }], "pill", theme)).toEqual([
      { id: "x", name: "X", theme },
    ]);
    expect(cleanPresets([], "bubble", theme)).toEqual([{ id: "default-bubble", name: "Default", theme }]);
  });
});

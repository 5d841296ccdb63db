import { describe, expect, it, vi } from "vitest";
import { MemoryStore } from "../testing/memoryStore";
import {
  appearanceChangeFor,
  appearanceFromStored,
  appearanceStyle,
  changeAppearance,
  DEFAULT_APPEARANCE,
  hexToRgb,
  hueToColor,
  readAppearance,
  storedAppearanceValues,
  type Appearance,
  type StoredAppearance,
} from "./appearance";

describe("hue to colour", () => {
  it.each([
    { hue: 250, color: "#4022d3" },
    { hue: 0, color: "#d32222" },
    { hue: 360, color: "#d32222" },
    { hue: 120, color: "#22d322" },
    { hue: 240, color: "#2222d3" },
    { hue: -120, color: "#2222d3" },
    { hue: 30, color: "#d37a22" },
  ])("hue $hue is $color", ({ hue, color }) => {
    expect(hueToColor(hue)).toBe(color);
  });

  it.each([
    { color: "#6550FF", rgb: { r: 101, g: 80, b: 255 } },
    { color: "#000000", rgb: { r: 0, g: 0, b: 0 } },
    { color: "#12345", rgb: { r: 101, g: 80, b: 255 } },
    { color: "red", rgb: { r: 101, g: 80, b: 255 } },
  ])("channels of $color", ({ color, rgb }) => {
    expect(hexToRgb(color)).toEqual(rgb);
  });
});

describe("reading the stored appearance", () => {
  it.each<{ name: string; stored: StoredAppearance; expected: Partial<Appearance> }>([
    { name: "empty store", stored: {}, expected: DEFAULT_APPEARANCE },
    { name: "only the older hue 250", stored: { tintHue: 250 }, expected: { tintColor: "#4022d3", accentColor: "#4022d3" } },
    { name: "older hue beyond 360 is clamped", stored: { tintHue: 725 }, expected: { tintColor: "#d32222" } },
    { name: "older hue NaN is ignored", stored: { tintHue: Number.NaN }, expected: { tintColor: "#6550ff" } },
    { name: "a valid tint wins over the hue", stored: { tintColor: "#ABCDEF", tintHue: 250 }, expected: { tintColor: "#abcdef" } },
    { name: "older intensity 140", stored: { tintIntensity: 140 }, expected: { tintOpacity: 100 } },
    { name: "opacity wins over intensity", stored: { tintOpacity: 10, tintIntensity: 90 }, expected: { tintOpacity: 10 } },
    { name: "fractional opacity is kept", stored: { tintOpacity: 37.6 }, expected: { tintOpacity: 37.6 } },
    { name: "negative opacity", stored: { tintOpacity: -5 }, expected: { tintOpacity: 0 } },
    { name: "opacity as text", stored: { tintOpacity: "50" }, expected: { tintOpacity: 25 } },
    { name: "light theme", stored: { chromeTheme: "light" }, expected: { chromeTheme: "dark" } },
    { name: "high contrast", stored: { chromeTheme: "highContrast" }, expected: { chromeTheme: "highContrast" } },
    { name: "unknown theme", stored: { chromeTheme: "HighContrast" }, expected: { chromeTheme: "dark" } },
    { name: "invalid accent takes the tint", stored: { tintColor: "#112233", accentColor: "#12" }, expected: { accentColor: "#112233" } },
    { name: "linked stored as text", stored: { accentLinked: "false" }, expected: { accentLinked: true } },
    { name: "unlinked", stored: { accentLinked: false, accentColor: "#FF0000" }, expected: { accentLinked: false, accentColor: "#ff0000" } },
  ])("$name", ({ stored, expected }) => {
    expect(appearanceFromStored(stored)).toMatchObject(expected);
  });

  it("reads the keys through the store, and a failing store gives the defaults", async () => {
    const store = new MemoryStore({ appearanceTintHue: 250, appearanceTintOpacity: 60 });
    expect(await readAppearance(store)).toMatchObject({ tintColor: "#4022d3", tintOpacity: 60 });
    const broken = new MemoryStore({ appearanceTintOpacity: 60 });
    broken.get = () => Promise.reject("bridge disconnected");
    expect(await readAppearance(broken)).toEqual(DEFAULT_APPEARANCE);
  });
});

describe("applying", () => {
  it("the defaults give the documented properties", () => {
    const { attributes, properties } = appearanceStyle(DEFAULT_APPEARANCE);
    expect(attributes).toEqual({ "data-chrome-theme": "dark", "data-chrome-tint": null });
    expect(properties).toMatchObject({
      "--window-chrome-transparency": "1",
      "--window-chrome-tint-r": "101",
      "--window-chrome-tint-g": "80",
      "--window-chrome-tint-b": "255",
      "--windows-glass-tint-r": "71",
      "--windows-glass-tint-g": "56",
      "--windows-glass-tint-b": "179",
      "--window-chrome-tint-opacity": "0.25",
      "--accent-r": "101",
      "--accent-g": "80",
      "--accent-b": "255",
    });
  });

  it.each([
    { name: "linked accent uses the tint", appearance: { accentLinked: true, tintColor: "#102030", accentColor: "#ffffff" }, accent: ["16", "32", "48"] },
    { name: "unlinked accent uses its own", appearance: { accentLinked: false, tintColor: "#102030", accentColor: "#ffffff" }, accent: ["255", "255", "255"] },
    { name: "an invalid accent reads as the default", appearance: { accentLinked: false, accentColor: "#xyzxyz" }, accent: ["101", "80", "255"] },
  ])("$name", ({ appearance, accent }) => {
    const { properties } = appearanceStyle({ ...DEFAULT_APPEARANCE, ...appearance });
    expect([properties["--accent-r"], properties["--accent-g"], properties["--accent-b"]]).toEqual(accent);
  });

  it("a stored 37.6 applies as 0.376 and the overlay turns the tint layer off", () => {
    const { attributes, properties } = appearanceStyle({ ...DEFAULT_APPEARANCE, tintOpacity: 37.6 }, { tintLayer: false });
    expect(properties["--window-chrome-tint-opacity"]).toBe("0.376");
    expect(attributes["data-chrome-tint"]).toBe("off");
  });
});

describe("writing", () => {
  it.each([
    { partial: { tintOpacity: 37.6 }, written: [["appearanceTintOpacity", 38]] },
    { partial: { tintOpacity: 140 }, written: [["appearanceTintOpacity", 100]] },
    { partial: { tintColor: "#ABCDEF" }, written: [["appearanceTintColor", "#abcdef"]] },
    { partial: { accentColor: "nope" }, written: [["appearanceAccentColor", "#6550ff"]] },
    {
      partial: { chromeTheme: "highContrast", accentLinked: false },
      written: [
        ["appearanceChromeTheme", "highContrast"],
        ["appearanceAccentLinked", false],
      ],
    },
  ] as Array<{ partial: Partial<Appearance>; written: Array<[string, unknown]> }>)("writes only what is given: $partial", ({ partial, written }) => {
    expect(storedAppearanceValues(partial)).toEqual(written);
  });
});

describe("changes from the Appearance page", () => {
  const linked: Appearance = { ...DEFAULT_APPEARANCE, tintColor: "#112233", accentColor: "#112233" };
  const unlinked: Appearance = { ...linked, accentLinked: false, accentColor: "#445566" };

  it.each([
    { name: "tint while linked moves the accent too", current: linked, request: { kind: "tint", color: "#abcdef" }, partial: { tintColor: "#abcdef", accentColor: "#abcdef" }, key: "appearanceTintColor" },
    { name: "tint while unlinked leaves the accent", current: unlinked, request: { kind: "tint", color: "#abcdef" }, partial: { tintColor: "#abcdef" }, key: "appearanceTintColor" },
    { name: "picking an accent unlinks it", current: linked, request: { kind: "accent", color: "#ff0000" }, partial: { accentColor: "#ff0000", accentLinked: false }, key: "appearanceAccentColor" },
    { name: "match tint copies the tint", current: unlinked, request: { kind: "matchTint", on: true }, partial: { accentLinked: true, accentColor: "#112233" }, key: "appearanceAccentLinked" },
    { name: "match tint off only unlinks", current: linked, request: { kind: "matchTint", on: false }, partial: { accentLinked: false }, key: "appearanceAccentLinked" },
    { name: "theme", current: linked, request: { kind: "theme", theme: "highContrast" }, partial: { chromeTheme: "highContrast" }, key: "appearanceChromeTheme" },
    { name: "opacity", current: linked, request: { kind: "opacity", value: 60 }, partial: { tintOpacity: 60 }, key: "appearanceTintOpacity" },
  ] as const)("$name", ({ current, request, partial, key }) => {
    expect(appearanceChangeFor(current, request)).toEqual({ partial, primaryKey: key });
  });

  function effects(store = new MemoryStore()) {
    const calls: string[] = [];
    return {
      store,
      calls,
      show: vi.fn(() => void calls.push("show")),
      apply: vi.fn(() => void calls.push("apply")),
      announce: vi.fn(async (_event: string, payload: { key: string; value: unknown }) => void calls.push(`announce:${payload.key}=${JSON.stringify(payload.value)}`)),
      syncNativeChrome: vi.fn(async (theme: string) => void calls.push(`chrome:${theme}`)),
    };
  }

  it("a tint change while linked writes two keys, saves once and announces one", async () => {
    const fx = effects();
    const merged = await changeAppearance(linked, appearanceChangeFor(linked, { kind: "tint", color: "#abcdef" }), fx);
    expect(merged).toMatchObject({ tintColor: "#abcdef", accentColor: "#abcdef" });
    expect(fx.store.writes().map((w) => w.key ?? w.op)).toEqual(["appearanceTintColor", "appearanceAccentColor", "save"]);
    expect(fx.calls).toEqual(["show", "apply", 'announce:appearanceTintColor="#abcdef"']);
  });

  it("a theme change tells the native chrome, and a chrome failure is ignored", async () => {
    const fx = effects();
    fx.syncNativeChrome.mockRejectedValueOnce("not available");
    await changeAppearance(linked, appearanceChangeFor(linked, { kind: "theme", theme: "highContrast" }), fx);
    expect(fx.calls).toEqual(["show", "apply", 'announce:appearanceChromeTheme="highContrast"']);
    expect(fx.syncNativeChrome).toHaveBeenCalledWith("highContrast");
  });

  it("a refused save announces nothing", async () => {
    const store = new MemoryStore();
    store.failNext.save = "disk full";
    const fx = effects(store);
    await expect(changeAppearance(linked, appearanceChangeFor(linked, { kind: "opacity", value: 70 }), fx)).rejects.toBe("disk full");
    expect(fx.announce).not.toHaveBeenCalled();
  });
});

// The Developer section's "Dictation pill" tab: the pill position, a live preview on a desktop
// slideshow, the style gallery and the editors of the pill and bubble themes with their presets.
import { useCallback, useEffect, useState } from "react";
import { settings, isArray, isString } from "../../bridge/settings";
import { desktopWords, topOverlayWords } from "../../platform/desktopWords";
import { OriginalBars } from "../visualizer/ActiveVisualizer";
import { ACTIVE_STYLE_KEY, loadVisualizerStyle, normalizeVisualizerStyle, visualizerPillSize, type VisualizerStyleId } from "../visualizer/catalogue";
import { CAT_SKY } from "../visualizer/renderers";
import { VisualizerGallery } from "../visualizer/VisualizerGallery";
import { ColorRow, GradientRow } from "./ColorRow";
import { Group, Segments, Slider } from "./controls";
import { activePillFor, Preview } from "./PillPreview";
import { builtInsOf, PresetControls, type AnyTheme } from "./PresetControls";
import {
  afterEdit,
  applyThemeValues,
  cleanPresets,
  initialPresetState,
  loadPillTheme,
  pickTheme,
  PRESET_KEYS,
  THEME_KEYS,
  type ThemeKind,
  type ThemeName,
  type ThemePreset,
  type ThemeValues,
  type PresetState,
} from "./theme";

export function DictationPillTab() {
  const store = settings();
  const [loaded, setLoaded] = useState(false);
  const [values, setValues] = useState<ThemeValues | null>(null);
  const [style, setStyle] = useState<VisualizerStyleId>("dodo");
  const [position, setPosition] = useState<"notch" | "bottom">("notch");
  const [editing, setEditing] = useState<ThemeKind>("pill");
  const [pillState, setPillState] = useState<"idle" | "active">("idle");
  const [presets, setPresets] = useState<Record<ThemeKind, PresetState<AnyTheme>> | null>(null);

  useEffect(() => {
    let live = true;
    void (async () => {
      const v = await loadPillTheme(store);
      const s = await loadVisualizerStyle(store).catch(() => "dodo" as const);
      const pos = await store.read("devVisualizerPosition", "notch");
      const next = {} as Record<ThemeKind, PresetState<AnyTheme>>;
      for (const kind of ["pill", "bubble"] as ThemeKind[]) {
        const list = await store.read(PRESET_KEYS[kind].list, [] as unknown[], isArray);
        const custom = list.length ? cleanPresets(list as ThemePreset<AnyTheme>[], kind, {}).filter((p) => p.id !== `default-${kind}`) : [];
        const selected = await store.read(PRESET_KEYS[kind].selected, "", isString);
        next[kind] = initialPresetState(kind, builtInsOf(kind), custom, selected, v);
      }
      if (!live) return;
      setValues(v);
      setStyle(s);
      setPosition(pos === "bottom" ? "bottom" : "notch");
      setPresets(next);
      setLoaded(true);
    })();
    const stop = store.onChanged(({ key, value }) => {
      if (key === ACTIVE_STYLE_KEY) setStyle(normalizeVisualizerStyle(value));
      const name = (Object.keys(THEME_KEYS) as ThemeName[]).find((n) => THEME_KEYS[n] === key);
      if (name && value !== null && value !== undefined) setValues((old) => (old ? { ...old, [name]: value } : old));
    });
    return () => {
      live = false;
      void stop.then((u) => u());
    };
  }, [store]);

  const setThemeValue = useCallback(
    async (name: ThemeName, value: string | number) => {
      setValues((old) => (old ? { ...old, [name]: value } : old));
      const kind: ThemeKind = name.startsWith("bubble") ? "bubble" : "pill";
      setPresets((p) => (p ? { ...p, [kind]: afterEdit(p[kind], builtInsOf(kind)) } : p));
      await store.write(THEME_KEYS[name], value).catch(() => {});
    },
    [store],
  );

  if (!loaded || !values || !presets) return <div className="viz-tab" aria-busy="true" />;

  const selectPreset = async (kind: ThemeKind, id: string) => {
    const theme =
      builtInsOf(kind).find((p) => p.id === id)?.theme ?? presets[kind].custom.find((p) => p.id === id)?.theme ?? pickTheme<AnyTheme>(values, kind);
    setPresets({ ...presets, [kind]: { ...presets[kind], selected: id, baseline: theme } });
    setValues({ ...values, ...theme });
    await store.write(PRESET_KEYS[kind].selected, id).catch(() => {});
    await applyThemeValues(store, theme).catch(() => {});
  };

  const storePresets = async (kind: ThemeKind, next: PresetState<AnyTheme>) => {
    setPresets({ ...presets, [kind]: next });
    await store.writeMany({ [PRESET_KEYS[kind].list]: next.custom, [PRESET_KEYS[kind].selected]: next.selected }).catch(() => {});
  };

  const choosePosition = async (next: "notch" | "bottom") => {
    setPosition(next);
    await store.write("devVisualizerPosition", next).catch(() => {});
  };

  const size = visualizerPillSize(style);
  const activePill =
    style === "original"
      ? {
          background: values.activeBg,
          border: `${values.activeBorderWidth}px solid ${values.activeBorderColor}`,
          opacity: values.activeOpacity,
        }
      : { background: style === "cat" ? CAT_SKY : "#000" };
  const barColors = { low: values.barColorLow, mid: values.barColorMid, high: values.barColorHigh };

  return (
    <div className="viz-tab" data-tab="dictation-pill">
      <div className="viz-row">
        <div>
          <div className="viz-row__label">Position</div>
          <div className="viz-row__hint">
            {`Legacy pill above the ${desktopWords().launcher === "Dock" ? "Dock or taskbar" : desktopWords().launcher}, for testing. Everyone else is ${topOverlayWords().place}. The styles below only apply at the bottom.`}
          </div>
        </div>
        <Segments
          label="Position"
          options={[
            ["notch", topOverlayWords().position],
            ["bottom", "Bottom of screen"],
          ]}
          value={position}
          onChange={(v) => void choosePosition(v as "notch" | "bottom")}
        />
      </div>

      <Preview values={values} style={style} size={size} activePill={activePill} barColors={barColors} />

      <Segments
        label="Edit"
        options={[
          ["pill", "Pill"],
          ["bubble", "Bubble"],
        ]}
        value={editing}
        onChange={(v) => setEditing(v as ThemeKind)}
      />

      <div className="viz-fade" key={editing}>
        {editing === "pill" ? (
          <>
            <VisualizerGallery
              selected={style}
              onSelect={async (id) => {
                await store.write(ACTIVE_STYLE_KEY, id);
                setStyle(id);
              }}
              originalPill={{ background: values.activeBg, borderColor: values.activeBorderColor, borderWidth: values.activeBorderWidth, opacity: values.activeOpacity }}
              barColors={barColors}
            />
            {style === "original" && (
              <section className="viz-card" aria-label="Original theme">
                <h3 className="viz-card__title">Original theme</h3>
                <p className="viz-card__lead">Customize the original pill’s idle and active appearance.</p>
                <PresetControls kind="pill" state={presets.pill} values={values} onSelect={selectPreset} onStore={storePresets} />
                <div className="viz-state-switch" role="radiogroup" aria-label="Pill state to edit">
                  {(
                    [
                      ["idle", "Idle", "Waiting for your hotkey"],
                      ["active", "Active", "While you speak"],
                    ] as const
                  ).map(([id, title, hint]) => (
                    <button key={id} type="button" role="radio" aria-checked={pillState === id} className={pillState === id ? "is-on" : ""} onClick={() => setPillState(id)}>
                      {id === "idle" ? (
                        <span className="viz-pill" style={{ width: 44, height: 7, background: values.idleBg, border: `${values.idleBorderWidth}px solid ${values.idleBorderColor}`, opacity: values.idleOpacity }} />
                      ) : (
                        <span className="viz-pill" style={{ width: 60, height: 18, ...activePillFor(values) }}>
                          <OriginalBars frame={null} still {...barColors} />
                        </span>
                      )}
                      <strong>{title}</strong>
                      <span>{hint}</span>
                    </button>
                  ))}
                </div>
                <div className="viz-groups">
                  {pillState === "idle" ? (
                    <>
                      <Group key="Idle background" title="Idle background">
                        <ColorRow label="Color" value={values.idleBg} fallback="#000000" withOpacity={false} onChange={(t) => void setThemeValue("idleBg", t)} />
                        <Slider label="Pill opacity" min={5} max={100} step={5} value={Math.round(values.idleOpacity * 100)} unit="%" onChange={(n) => void setThemeValue("idleOpacity", n / 100)} />
                      </Group>
                      <Group key="Idle border" title="Idle border">
                        <ColorRow label="Color" value={values.idleBorderColor} fallback="#5E5E5E" onChange={(t) => void setThemeValue("idleBorderColor", t)} />
                        <Slider label="Width" min={0} max={4} step={0.25} value={values.idleBorderWidth} unit="pt" onChange={(n) => void setThemeValue("idleBorderWidth", n)} />
                      </Group>
                    </>
                  ) : (
                    <>
                      <Group key="Active background" title="Active background">
                        <ColorRow label="Color" value={values.activeBg} fallback="#000000" withOpacity={false} onChange={(t) => void setThemeValue("activeBg", t)} />
                        <Slider label="Pill opacity" min={5} max={100} step={5} value={Math.round(values.activeOpacity * 100)} unit="%" onChange={(n) => void setThemeValue("activeOpacity", n / 100)} />
                      </Group>
                      <Group key="Active border" title="Active border">
                        <ColorRow label="Color" value={values.activeBorderColor} fallback="#5E5E5E" onChange={(t) => void setThemeValue("activeBorderColor", t)} />
                        <Slider label="Width" min={0} max={4} step={0.25} value={values.activeBorderWidth} unit="pt" onChange={(n) => void setThemeValue("activeBorderWidth", n)} />
                      </Group>
                      <Group key="Audio bars" title="Audio bars" wide>
                        <GradientRow
                          stops={[
                            { label: "Quiet", value: values.barColorLow },
                            { label: "Mid", value: values.barColorMid },
                            { label: "Loud", value: values.barColorHigh },
                          ]}
                          onChange={(i, hex) => void setThemeValue((["barColorLow", "barColorMid", "barColorHigh"] as const)[i], hex)}
                        />
                      </Group>
                    </>
                  )}
                </div>
              </section>
            )}
          </>
        ) : (
          <section className="viz-card" aria-label="Text Bubble">
            <h3 className="viz-card__title">Text Bubble</h3>
            <p className="viz-card__lead">Live transcript appearance</p>
            <PresetControls kind="bubble" state={presets.bubble} values={values} onSelect={selectPreset} onStore={storePresets} />
            <div className="viz-groups">
              <Group key="Text & background" title="Text & background">
                <ColorRow label="Text" value={values.bubbleTextColor} fallback="#ffffff" withOpacity={false} onChange={(t) => void setThemeValue("bubbleTextColor", t)} />
                <ColorRow label="Background" value={values.bubbleBg} fallback="#1A1A1A" withOpacity={false} onChange={(t) => void setThemeValue("bubbleBg", t)} />
                <Slider label="Opacity" min={5} max={100} step={5} value={Math.round(values.bubbleOpacity * 100)} unit="%" onChange={(n) => void setThemeValue("bubbleOpacity", n / 100)} />
              </Group>
              <Group key="Border" title="Border">
                <ColorRow label="Color" value={values.bubbleBorderColor} fallback="#ffffff" onChange={(t) => void setThemeValue("bubbleBorderColor", t)} />
                <Slider label="Width" min={0} max={4} step={0.25} value={values.bubbleBorderWidth} unit="pt" onChange={(n) => void setThemeValue("bubbleBorderWidth", n)} />
              </Group>
            </div>
          </section>
        )}
      </div>
    </div>
  );
}

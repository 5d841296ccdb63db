// The Developer section's "Dictation pill" tab: the pill position, a live preview on a desktop
// slideshow, the style gallery and the editors of the pill and bubble themes with their presets.
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { settings, isArray, isString } from "../../bridge/settings";
import { Icon } from "../../kit";
import { ActiveVisualizer, OriginalBars } from "../visualizer/ActiveVisualizer";
import { ACTIVE_STYLE_KEY, loadVisualizerStyle, normalizeVisualizerStyle, visualizerPillSize, type VisualizerStyleId } from "../visualizer/catalogue";
import { CAT_SKY } from "../visualizer/renderers";
import { VisualizerGallery } from "../visualizer/VisualizerGallery";
import { ColorRow, GradientRow } from "./ColorRow";
import {
  afterEdit,
  applyThemeValues,
  BUILT_IN_BUBBLE_PRESETS,
  BUILT_IN_PILL_PRESETS,
  cleanPresets,
  deletePreset,
  hasUnsavedChanges,
  initialPresetState,
  loadPillTheme,
  pickTheme,
  PRESET_KEYS,
  renamePreset,
  savePreset,
  THEME_KEYS,
  type ThemeKind,
  type ThemeName,
  type ThemePreset,
  type ThemeValues,
  type PresetState,
} from "./theme";

type AnyTheme = Partial<ThemeValues>;
const builtInsOf = (kind: ThemeKind) => (kind === "pill" ? BUILT_IN_PILL_PRESETS : BUILT_IN_BUBBLE_PRESETS) as ThemePreset<AnyTheme>[];

const SLIDES = [
  { id: "midnight", background: "radial-gradient(120% 90% at 20% 10%, #2b3a67 0%, #11162a 55%, #05070f 100%)" },
  { id: "pearl", background: "linear-gradient(160deg, #f7f3ee 0%, #e7e2f0 50%, #d9e6ef 100%)" },
  { id: "sunset", background: "linear-gradient(180deg, #ff9a62 0%, #e0577a 45%, #4a2b6b 100%)" },
  { id: "coast", background: "linear-gradient(180deg, #8fd3f4 0%, #5aa9d6 45%, #e9d7a6 100%)" },
];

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
            Legacy pill above the Dock or taskbar, for testing. Everyone else is on the notch. The styles below only apply at the bottom.
          </div>
        </div>
        <Segments
          label="Position"
          options={[
            ["notch", "Notch"],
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

const activePillFor = (v: ThemeValues) => ({ background: v.activeBg, border: `${v.activeBorderWidth}px solid ${v.activeBorderColor}`, opacity: v.activeOpacity });

function Preview({
  values,
  style,
  size,
  activePill,
  barColors,
}: {
  values: ThemeValues;
  style: VisualizerStyleId;
  size: { width: number; height: number };
  activePill: Record<string, unknown>;
  barColors: { low: string; mid: string; high: string };
}) {
  const [slide, setSlide] = useState(0);
  const [playing, setPlaying] = useState(true);
  useEffect(() => {
    if (!playing) return;
    const id = window.setInterval(() => setSlide((s) => (s + 1) % SLIDES.length), 4000);
    return () => window.clearInterval(id);
  }, [playing]);
  const light = slide === 1;
  return (
    <div className={["viz-preview", light ? "is-light" : ""].join(" ")} data-slide={SLIDES[slide].id}>
      {SLIDES.map((s, i) => (
        <div key={s.id} className="viz-preview__slide" style={{ background: s.background, opacity: i === slide ? 1 : 0 }} aria-hidden="true" />
      ))}
      <div className="viz-preview__body">
        <span className="viz-preview__label">On your desktop</span>
        <div
          className="viz-bubble"
          style={{
            background: values.bubbleBg,
            opacity: values.bubbleOpacity,
            border: `${values.bubbleBorderWidth}px solid ${values.bubbleBorderColor}`,
            color: values.bubbleTextColor,
          }}
        >
          “This is how your dictation will appear.”
        </div>
        <div className="viz-preview__states">
          <div className="viz-preview__state">
            <span className="viz-preview__label">Idle State</span>
            <span className="viz-pill" style={{ width: 44, height: 7, background: values.idleBg, border: `${values.idleBorderWidth}px solid ${values.idleBorderColor}`, opacity: values.idleOpacity }} />
          </div>
          <div className="viz-preview__state">
            <span className="viz-preview__label">Active State</span>
            <span className="viz-pill" style={{ width: size.width, height: size.height, ...activePill }} data-preview-style={style}>
              {style === "original" ? <OriginalBars frame={null} animatedPreview {...barColors} /> : <ActiveVisualizer key={style} style={style} frame={null} preview />}
            </span>
          </div>
        </div>
      </div>
      <div className="viz-preview__controls">
        <button type="button" aria-label="Previous Slide" onClick={() => (setPlaying(false), setSlide((s) => (s + SLIDES.length - 1) % SLIDES.length))}>
          ‹
        </button>
        <button type="button" aria-label={playing ? "Pause Slideshow" : "Play Slideshow"} onClick={() => setPlaying((p) => !p)}>
          {playing ? "❚❚" : "▶"}
        </button>
        <button type="button" aria-label="Next Slide" onClick={() => (setPlaying(false), setSlide((s) => (s + 1) % SLIDES.length))}>
          ›
        </button>
      </div>
    </div>
  );
}

function PresetControls({
  kind,
  state,
  values,
  onSelect,
  onStore,
}: {
  kind: ThemeKind;
  state: PresetState<AnyTheme>;
  values: ThemeValues;
  onSelect: (kind: ThemeKind, id: string) => Promise<void>;
  onStore: (kind: ThemeKind, next: PresetState<AnyTheme>) => Promise<void>;
}) {
  const [name, setName] = useState("");
  const current = pickTheme<AnyTheme>(values, kind);
  const dirty = hasUnsavedChanges(current, state.baseline);
  const isUser = state.custom.some((p) => p.id === state.selected);
  const store = settings();
  return (
    <div className="viz-presets">
      {dirty && <span className="viz-presets__dot" title="Unsaved changes" aria-label="Unsaved changes" role="status" />}
      <select aria-label={kind === "pill" ? "Pill preset" : "Bubble preset"} value={state.selected} onChange={(e) => void onSelect(kind, e.currentTarget.value)}>
        {builtInsOf(kind).map((p) => (
          <option key={p.id} value={p.id}>
            {p.name} · Built-in
          </option>
        ))}
        {state.custom.map((p) => (
          <option key={p.id} value={p.id}>
            {p.name} · Custom
          </option>
        ))}
        <option value="custom">Custom</option>
      </select>
      <input aria-label="Preset name" placeholder="Preset name..." value={name} onChange={(e) => setName(e.currentTarget.value)} />
      <button
        type="button"
        className="viz-button"
        onClick={() => {
          const next = savePreset(state, current, name, Date.now());
          if (!next) return;
          setName("");
          void onStore(kind, next);
        }}
      >
        Save
      </button>
      <button
        type="button"
        className="viz-icon-button"
        aria-label="Rename preset"
        title="Rename preset"
        disabled={!isUser}
        onClick={() => {
          const next = renamePreset(state, name, Date.now());
          if (!next) return;
          setName("");
          void onStore(kind, next);
        }}
      >
        <Icon name="pencil" size={14} />
      </button>
      <button
        type="button"
        className="viz-icon-button"
        aria-label="Delete preset"
        title="Delete preset"
        disabled={!isUser}
        onClick={() => {
          const rest = deletePreset(state);
          if (!rest) return;
          setName("");
          const first = builtInsOf(kind)[0];
          void (async () => {
            await onStore(kind, { ...state, custom: rest, selected: first.id, baseline: first.theme });
            await onSelect(kind, first.id);
          })();
        }}
      >
        <Icon name="trash" size={14} />
      </button>
      <button
        type="button"
        className="viz-button"
        onClick={() => void applyThemeValues(store, state.selected === "custom" ? current : state.baseline).then(() => onSelect(kind, state.selected))}
      >
        Reset
      </button>
    </div>
  );
}

export function Segments({ label, options, value, onChange }: { label: string; options: Array<[string, string]>; value: string; onChange: (v: string) => void }) {
  return (
    <div className="viz-segments" role="radiogroup" aria-label={label}>
      {options.map(([id, text]) => (
        <button key={id} type="button" role="radio" aria-checked={value === id} className={value === id ? "is-on" : ""} onClick={() => onChange(id)}>
          {text}
        </button>
      ))}
    </div>
  );
}

function Group({ title, wide = false, children }: { title: string; wide?: boolean; children: ReactNode }) {
  return (
    <fieldset className={["viz-group", wide ? "is-wide" : ""].join(" ")}>
      <legend>{title}</legend>
      {children}
    </fieldset>
  );
}

export function Slider({
  label,
  min,
  max,
  step,
  value,
  unit,
  hint,
  format,
  onChange,
}: {
  label: string;
  min: number;
  max: number;
  step: number;
  value: number;
  unit?: string;
  hint?: string;
  format?: (n: number) => string;
  onChange: (n: number) => void;
}) {
  return (
    <label className="viz-slider">
      <span className="viz-slider__top">
        <span>{label}</span>
        <span className="viz-slider__value">{format ? format(value) : `${value}${unit ? (unit === "%" || unit === "×" ? unit : ` ${unit}`) : ""}`}</span>
      </span>
      <input type="range" aria-label={label} min={min} max={max} step={step} value={value} onChange={(e) => onChange(Number(e.currentTarget.value))} />
      {hint && <span className="viz-slider__hint">{hint}</span>}
    </label>
  );
}

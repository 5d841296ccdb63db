// Appearance: the window's chrome theme, tint, accent and opacity with a live preview (Window),
// and the notch pill's idle behaviour (Notch).
import { useState, type CSSProperties } from "react";
import { SettingRow, SettingsIcon, SettingsSection, Switch } from "../../kit";
import { editedColor, hexToRgb, type ChromeTheme } from "../../appearance/appearance";
import { ColorPickerField } from "../../appearance/ColorPickerField";
import { TintOpacitySlider } from "../../appearance/GradientSlider";
import { topOverlayWords } from "../../platform/desktopWords";
import type { SectionProps } from "./props";

export const SWATCHES = ["#6550ff", "#0a84ff", "#30d158", "#ff9f0a", "#ff375f", "#8e8e93"] as const;
const BARS = [45, 72, 38, 95, 60, 80];
const HEAT = [0.18, 0.5, 0.32, 0.85, 0.24, 0.66, 0.4, 1, 0.28, 0.58, 0.44, 0.74];

type Tab = "window" | "visualizer";
type Target = "tint" | "accent";

function WindowTab({ appearance }: Pick<SectionProps, "appearance">) {
  const [target, setTarget] = useState<Target>("tint");
  if (!appearance) return null;
  const { appearance: look, request } = appearance;
  const shown = editedColor(look, target);
  const accent = look.accentLinked ? look.tintColor : look.accentColor;
  const ask = (r: Parameters<typeof request>[0]) => void request(r).catch((failure: unknown) => console.warn("Appearance change failed", failure));
  const choose = (color: string) => ask(target === "tint" ? { kind: "tint", color } : { kind: "accent", color });
  const tint = hexToRgb(look.tintColor);
  const opacity = Math.min(100, Math.max(0, look.tintOpacity)) / 100;
  const themes: Array<{ id: ChromeTheme; label: string; icon: string }> = [
    { id: "dark", label: "Normal", icon: "moon" },
    { id: "highContrast", label: "High Contrast", icon: "contrast" },
  ];
  return (
    <>
      <div className="kit-section__panel">
        <SettingRow
          title="Theme"
          description="Window and settings chrome"
          control={
            <div className="segmented" role="group" aria-label="Chrome theme">
              {themes.map((t) => (
                <button key={t.id} type="button" aria-pressed={look.chromeTheme === t.id} className={look.chromeTheme === t.id ? "is-on" : ""} onClick={() => ask({ kind: "theme", theme: t.id })}>
                  <SettingsIcon name={t.icon} size={15} />
                  {t.label}
                </button>
              ))}
            </div>
          }
        />
      </div>
      <div className="appearance-editor">
        <div className="appearance-editor__controls">
          <div className="segmented" role="group" aria-label="Color to edit">
            {(["tint", "accent"] as const).map((t) => (
              <button key={t} type="button" aria-pressed={target === t} className={target === t ? "is-on" : ""} onClick={() => setTarget(t)}>
                {t === "tint" ? "Window tint" : "Accent"}
              </button>
            ))}
          </div>
          <ColorPickerField name={target === "tint" ? "Tint color" : "Accent color"} value={shown} onChange={choose} />
          <div className="appearance-swatches">
            {SWATCHES.map((color) => (
              <button
                key={color}
                type="button"
                className="appearance-swatch"
                title={color}
                aria-label={`Use ${target} ${color}`}
                aria-pressed={shown.toLowerCase() === color}
                style={{ background: color } as CSSProperties}
                onClick={() => choose(color)}
              />
            ))}
          </div>
          {target === "accent" && (
            <div className="appearance-match">
              <div>
                <div className="kit-row__title">Match window tint</div>
                <div className="kit-row__description">Charts and controls follow the tint.</div>
              </div>
              <Switch checked={look.accentLinked} label="Match window tint" onChange={(on) => ask({ kind: "matchTint", on })} />
            </div>
          )}
        </div>
        <div className="appearance-preview" aria-label="Live preview" role="img">
          <div className="appearance-preview__caption">Live preview</div>
          <div className="appearance-preview__window" data-preview-opacity={opacity}>
            <div className="appearance-preview__tint" style={{ background: `rgba(${tint.r}, ${tint.g}, ${tint.b}, ${opacity})` }} />
            <div className="appearance-preview__sidebar">
              <span className="is-active" style={{ background: accent }} />
              <span />
              <span />
              <span className="appearance-preview__pill" />
            </div>
            <div className="appearance-preview__pane">
              <span className="appearance-preview__line" />
              <div className="appearance-preview__bars">
                {BARS.map((h, i) => (
                  <span key={i} style={{ height: `${h}%`, background: accent }} />
                ))}
              </div>
              <div className="appearance-preview__heat">
                {HEAT.map((o, i) => (
                  <span key={i} style={{ background: accent, opacity: o }} />
                ))}
              </div>
            </div>
          </div>
          <TintOpacitySlider value={look.tintOpacity} tintColor={look.tintColor} onChange={(value) => ask({ kind: "opacity", value })} />
        </div>
      </div>
    </>
  );
}

export function AppearanceSection({ appearance, state, settings, tab, onTab }: SectionProps & { tab: Tab; onTab: (t: Tab) => void }) {
  return (
    <div className="settings-section-body" data-settings-section="appearance">
      <div className="settings-tabs" role="tablist" aria-label="Appearance">
        {(
          [
            ["window", "Window"],
            ["visualizer", topOverlayWords().heading],
          ] as const
        ).map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id} className={tab === id ? "is-on" : ""} onClick={() => onTab(id)}>
            {label}
          </button>
        ))}
      </div>
      {tab === "window" ? (
        <WindowTab appearance={appearance} />
      ) : (
        <SettingsSection title={topOverlayWords().title} subtitle={topOverlayWords().subtitle}>
          <SettingRow
            title="Show Sorvane at rest"
            description={topOverlayWords().atRest}
            control={<Switch checked={settings.showDodoBar} label="Show Sorvane at rest" onChange={() => void state.write("showDodoBar", !settings.showDodoBar)} />}
          />
          <SettingRow
            title="Live words"
            description={topOverlayWords().liveWords}
            control={
              <Switch checked={settings.showLiveTranscriptBubble} label="Live words" onChange={() => void state.write("showLiveTranscriptBubble", !settings.showLiveTranscriptBubble)} />
            }
          />
        </SettingsSection>
      )}
    </div>
  );
}

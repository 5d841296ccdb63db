// The preset row of a theme editor: choose, save, rename, delete and reset the pill's or the
// bubble's presets.
import { useState } from "react";
import { settings } from "../../bridge/settings";
import { Icon } from "../../kit";
import {
  applyThemeValues,
  BUILT_IN_BUBBLE_PRESETS,
  BUILT_IN_PILL_PRESETS,
  deletePreset,
  hasUnsavedChanges,
  pickTheme,
  renamePreset,
  savePreset,
  type ThemeKind,
  type ThemePreset,
  type ThemeValues,
  type PresetState,
} from "./theme";

export type AnyTheme = Partial<ThemeValues>;
export const builtInsOf = (kind: ThemeKind) => (kind === "pill" ? BUILT_IN_PILL_PRESETS : BUILT_IN_BUBBLE_PRESETS) as ThemePreset<AnyTheme>[];

export function PresetControls({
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

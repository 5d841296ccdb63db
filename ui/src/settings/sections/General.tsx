// General: dictation language, translation target, units, the microphone, speaker names.
import { Icon, SettingRow, SettingsSection, Switch } from "../../kit";
import { TRANSLATION_LANGUAGES, type MeasurementSystem } from "../../store/rules";
import type { SectionProps } from "./props";

export const DICTATION_LANGUAGES: ReadonlyArray<{ code: string; name: string }> = [
  { code: "system", name: "Detect automatically" },
  { code: "en", name: "English" },
  { code: "es", name: "Spanish" },
  { code: "fr", name: "French" },
  { code: "de", name: "German" },
  { code: "pt", name: "Portuguese" },
  { code: "ja", name: "Japanese" },
  { code: "ko", name: "Korean" },
  { code: "zh", name: "Chinese" },
  { code: "hi", name: "Hindi" },
  { code: "ar", name: "Arabic" },
];

export interface MicrophoneChoice {
  value: string;
  label: string;
}

/** The microphone list's entries and the row's description. */
export function microphoneChoices(saved: string | null, defaultDevice: string | null, devices: readonly string[]) {
  const systemLabel = defaultDevice ? `System Default (${defaultDevice})` : "System Default (auto)";
  const choices: MicrophoneChoice[] = [{ value: "", label: systemLabel }];
  const missing = saved !== null && saved !== "" && !devices.includes(saved);
  if (missing) choices.push({ value: saved, label: `${saved} (Unavailable)` });
  for (const name of devices) choices.push({ value: name, label: name });
  const description = missing ? `${saved} (Unavailable)` : saved ? saved : systemLabel;
  return { choices, selected: saved ?? "", description };
}

export function GeneralSection({ state, settings }: SectionProps) {
  const { write, devices, reloadDevices } = state;
  const mic = microphoneChoices(settings.inputDevice, devices.defaultDevice, devices.devices);
  return (
    <div className="settings-section-body" data-settings-section="general">
      <SettingsSection title="Language">
        <SettingRow
          title="Dictation language"
          description="The language you usually speak."
          control={
            <select className="kit-select" aria-label="Dictation language" value={settings.language} onChange={(e) => void write("language", e.target.value)}>
              {DICTATION_LANGUAGES.some((l) => l.code === settings.language) ? null : <option value={settings.language}>{settings.language}</option>}
              {DICTATION_LANGUAGES.map((l) => (
                <option key={l.code} value={l.code}>
                  {l.name}
                </option>
              ))}
            </select>
          }
        />
        <SettingRow
          title="Translate into"
          description="Used only by the translation shortcut."
          control={
            <select
              className="kit-select"
              aria-label="Translate into language"
              value={settings.translationTargetLanguage}
              onChange={(e) => void write("translationTargetLanguage", e.target.value)}
            >
              {TRANSLATION_LANGUAGES.map((l) => (
                <option key={l.code} value={l.code}>
                  {l.name}
                </option>
              ))}
            </select>
          }
        />
        <SettingRow
          title="Units"
          description="Used for weather and when AI cleanup writes temperatures and measurements. Dictated numbers are never converted."
          control={
            <select
              className="kit-select"
              aria-label="Measurement units"
              value={settings.measurementSystem}
              onChange={(e) => void write("measurementSystem", e.target.value as MeasurementSystem)}
            >
              <option value="imperial">US (°F, miles, inches)</option>
              <option value="metric">Metric (°C, km, cm)</option>
            </select>
          }
        />
      </SettingsSection>
      <SettingsSection title="Input">
        <SettingRow
          title="Microphone"
          description={mic.description}
          control={
            <div className="settings-inline">
              <select
                className="kit-select"
                aria-label="Microphone"
                value={mic.selected}
                onChange={(e) => void write("inputDevice", e.target.value === "" ? null : e.target.value)}
              >
                {mic.choices.map((c) => (
                  <option key={c.value} value={c.value}>
                    {c.label}
                  </option>
                ))}
              </select>
              <button
                type="button"
                className="icon-button"
                title="Refresh device list"
                aria-label="Refresh microphone list"
                aria-busy={devices.busy}
                disabled={devices.busy}
                onClick={() => void reloadDevices()}
              >
                <Icon name="sync" size={15} />
              </button>
            </div>
          }
        />
        <SettingRow
          title="Name speakers from the meeting window"
          description="While a meeting records, Sorvane reads the names on Zoom, Meet, Teams, or Webex tiles and notices who is highlighted as speaking. It happens on this computer, and no pictures are kept."
          control={
            <Switch
              checked={settings.meetingScreenHints}
              label="Name speakers from the meeting window"
              onChange={(on) => void write("meetingScreenHints", on)}
            />
          }
        />
      </SettingsSection>
    </div>
  );
}

// Permissions & System: the permission rows first (the section a missing one points to), then
// desktop presence, sounds and spoken commands.
import { InfoTooltip, SettingRow, SettingsSection, Switch } from "../../kit";
import type { MainSettings } from "../mainSettings";
import { SPOKEN_COMMANDS_HELP } from "../../store/rules";
import { PermissionsSection } from "../../permissions/PermissionsSection";
import type { SectionProps } from "./props";
import { launcherSwitchWords, musicPauseWords } from "../../platform/desktopWords";

type SwitchKey = "launchAtLogin" | "showInDock" | "soundEffects" | "muteMusic" | "spokenCommands";

const GROUPS: ReadonlyArray<{ title: string; subtitle: string; rows: ReadonlyArray<{ key: SwitchKey; title: string; description: string; help?: string }> }> = [
  {
    title: "On your desktop",
    subtitle: "Where Sorvane shows up, and when",
    rows: [
      { key: "launchAtLogin", title: "Launch at login", description: "Start Sorvane when you sign in, so dictation is ready right away." },
      { key: "showInDock", title: "Show in Dock", description: "Turn off for a menu bar–only Sorvane." },
    ],
  },
  {
    title: "Sound",
    subtitle: "What you hear while you dictate",
    rows: [
      { key: "soundEffects", title: "Sound effects", description: "Short cues when dictation starts, finishes, or needs attention." },
      {
        key: "muteMusic",
        title: "Pause music while dictating",
        description: "Pauses Music or Spotify, then resumes when you let go. Browser audio isn’t affected.",
      },
    ],
  },
  {
    title: "Spoken commands",
    subtitle: "Punctuation and spacing, by voice",
    rows: [
      {
        key: "spokenCommands",
        title: "Spoken commands",
        description: "Say “period,” “new line,” or “open quote” to insert punctuation and spacing.",
        help: SPOKEN_COMMANDS_HELP,
      },
    ],
  },
];

export function SystemSection({ state, settings, permissions }: SectionProps) {
  const flip = (key: SwitchKey) => void state.write(key, !settings[key] as MainSettings[SwitchKey]);
  return (
    <div className="settings-section-body" data-settings-section="system">
      <PermissionsSection watch={permissions} />
      {GROUPS.map((group) => (
        <SettingsSection key={group.title} title={group.title} subtitle={group.subtitle}>
          {group.rows.map((shown) => {
            const row =
              shown.key === "showInDock"
                ? { ...shown, ...launcherSwitchWords() }
                : shown.key === "muteMusic"
                  ? { ...shown, description: musicPauseWords().description }
                  : shown;
            return (
            <SettingRow
              key={row.key}
              title={
                <>
                  {row.title}
                  {row.help && <InfoTooltip text={row.help} />}
                </>
              }
              description={row.description}
              control={<Switch checked={settings[row.key]} label={row.title} onChange={() => flip(row.key)} />}
            />
            );
          })}
        </SettingsSection>
      ))}
    </div>
  );
}

// Privacy & Data: how long recent dictations and meeting audio are kept, and the way offline.
import { useEffect, useRef, useState } from "react";
import { SettingRow, SettingsSection } from "../../kit";
import { clearRecent } from "../../history/recent";
import type { MeetingAudioRetention, RecentRetention } from "../../store/rules";
import type { SectionProps } from "./props";
import { desktopWords } from "../../platform/desktopWords";

export const CLEARED_FOR_MS = 1_500;

export function PrivacySection({ state, settings, openOffline }: SectionProps) {
  const { write } = state;
  const [cleared, setCleared] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const off = settings.recentRetention === "off";
  const words = desktopWords();
  return (
    <div className="settings-section-body" data-settings-section="privacy">
      <SettingsSection title={`On ${words.thisComputer}`} subtitle="Kept only on this computer">
        <SettingRow
          title="Recent dictations"
          description="Keeps the text of your last 20 dictations so you can copy one again. Never synced, cleared when you sign out."
          control={
            <div className="settings-inline">
              <select
                className="kit-select"
                aria-label="Recent dictations"
                value={settings.recentRetention}
                onChange={(e) => void write("recentRetention", e.target.value as RecentRetention)}
              >
                <option value="off">Off</option>
                <option value="1h">1 hour</option>
                <option value="24h">24 hours</option>
                <option value="7d">7 days</option>
              </select>
              <button
                type="button"
                className="kit-button"
                disabled={off || cleared}
                onClick={() => {
                  void clearRecent()
                    .then(() => {
                      setCleared(true);
                      clearTimeout(timer.current);
                      timer.current = setTimeout(() => setCleared(false), CLEARED_FOR_MS);
                    })
                    .catch((failure: unknown) => console.warn("Clearing recent dictations failed", failure));
                }}
              >
                {cleared ? "Cleared" : "Clear"}
              </button>
            </div>
          }
        />
        <SettingRow
          title="Meeting audio"
          description="Audio lets you play back any moment of a meeting. Transcripts and summaries are always kept, and you can delete one meeting’s audio anytime."
          control={
            <select
              className="kit-select"
              aria-label="Keep meeting audio"
              value={settings.meetingAudioRetention}
              onChange={(e) => void write("meetingAudioRetention", e.target.value as MeetingAudioRetention)}
            >
              <option value="keep">Keep until I delete it</option>
              <option value="30d">Keep for 30 days</option>
              <option value="none">Don’t keep audio</option>
            </select>
          }
        />
      </SettingsSection>
      <SettingsSection title="Offline">
        <SettingRow
          title={`Keep everything on ${words.thisComputer}`}
          description="Zoviririz runs dictation and notes on this computer, so audio never leaves it."
          control={
            <button type="button" className="kit-button" onClick={openOffline}>
              Set up Zoviririz
            </button>
          }
        />
      </SettingsSection>
    </div>
  );
}

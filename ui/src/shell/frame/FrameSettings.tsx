// The main window's Settings dialog: the section the frame opened, with the notice of a write the
// store refused, over the section's body once the settings are loaded.
import type { SettingsSectionId } from "../../settings/sections";
import type { SectionProps } from "../../settings/sections/props";
import { SectionBody, type SectionTabs } from "../../settings/sectionViews";
import { SettingsModal, type SettingsModalProps } from "../../settings/SettingsModal";

export type FrameSettingsProps = Omit<SettingsModalProps, "version" | "notice" | "children"> &
  Omit<SectionProps, "settings"> & {
    tabs: SectionTabs;
    onTabs: (tabs: SectionTabs) => void;
  };

export function FrameSettings({ section, onSelect, onClose, escapeMayClose, onWindowDrag, isDeveloper, attention, tabs, onTabs, ...body }: FrameSettingsProps) {
  const { state, identity, onAvatarError } = body;
  return (
    <SettingsModal
      section={section}
      onSelect={onSelect}
      onClose={onClose}
      escapeMayClose={escapeMayClose}
      onWindowDrag={onWindowDrag}
      identity={identity}
      onAvatarError={onAvatarError}
      isDeveloper={isDeveloper}
      attention={attention}
      version={state.version}
      notice={
        state.error && (
          <div className="settings-pane__notice" role="alert">
            <span>{`Couldn’t save that change: ${state.error.message}. Showing the value Sorvane has.`}</span>
            <button type="button" className="kit-button" onClick={state.dismissError}>
              Dismiss
            </button>
          </div>
        )
      }
    >
      {state.settings ? (
        <SectionBody id={section satisfies SettingsSectionId} tabs={tabs} onTabs={onTabs} settings={state.settings} {...body} />
      ) : (
        <p className="muted">Loading settings…</p>
      )}
    </SettingsModal>
  );
}

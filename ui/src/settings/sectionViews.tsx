// The body each Settings section shows under its header.
import { AboutSection } from "./sections/About";
import { AppearanceSection } from "./sections/Appearance";
import { GeneralSection } from "./sections/General";
import { MyDetailsSection } from "./sections/MyDetails";
import { SystemSection } from "./sections/PermissionsSystem";
import { PrivacySection } from "./sections/PrivacyData";
import type { SectionProps } from "./sections/props";
import { DeveloperSection, type DeveloperTabId } from "./developer/DeveloperSection";
import type { SettingsSectionId } from "./sections";

/** Tabs chosen inside sections; they last as long as the main window. */
export interface SectionTabs {
  appearance: "window" | "visualizer";
  developer: DeveloperTabId;
}

export function SectionBody({ id, tabs, onTabs, ...props }: SectionProps & { id: SettingsSectionId; tabs: SectionTabs; onTabs: (tabs: SectionTabs) => void }) {
  switch (id) {
    case "details":
      return <MyDetailsSection {...props} />;
    case "general":
      return <GeneralSection {...props} />;
    case "shortcuts":
      // The hotkey rows and their capture are built with the shortcut work; until then the
      // section names what it will hold.
      return (
        <div className="settings-section-body settings-pending" data-settings-section="shortcuts">
          <p className="muted">Dictation, Assistant and translation shortcuts can be changed here soon.</p>
        </div>
      );
    case "appearance":
      return <AppearanceSection {...props} tab={tabs.appearance} onTab={(appearance) => onTabs({ ...tabs, appearance })} />;
    case "privacy":
      return <PrivacySection {...props} />;
    case "system":
      return <SystemSection {...props} />;
    case "developer":
      return <DeveloperSection {...props} tab={tabs.developer} onTab={(developer) => onTabs({ ...tabs, developer })} />;
    case "about":
      return <AboutSection {...props} />;
  }
}

// The body each Settings section shows under its header.
import { AboutSection } from "./sections/About";
import { AppearanceSection } from "./sections/Appearance";
import { GeneralSection } from "./sections/General";
import { MyDetailsSection } from "./sections/MyDetails";
import { SystemSection } from "./sections/PermissionsSystem";
import { PrivacySection } from "./sections/PrivacyData";
import { ShortcutsSection } from "./sections/Shortcuts";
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
      return <ShortcutsSection {...props} />;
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

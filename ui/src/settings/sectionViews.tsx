// The body each Settings section shows under its header. A section without an entry shows only
// its header until its own page is built.
import type { ComponentType } from "react";
import { DeveloperSection } from "./developer/DeveloperSection";
import type { SettingsSectionId } from "./sections";

export const SECTION_VIEWS: Partial<Record<SettingsSectionId, ComponentType>> = {
  developer: DeveloperSection,
};

// The sections of Settings, in their fixed order, and the groups the rail and the account menu
// show them in.

export type SettingsSectionId = "details" | "general" | "shortcuts" | "appearance" | "privacy" | "system" | "developer" | "about";

export interface SettingsSectionInfo {
  id: SettingsSectionId;
  label: string;
  description: string;
  keywords: string;
}

export const SETTINGS_SECTIONS: readonly SettingsSectionInfo[] = [
  {
    id: "details",
    label: "My Details",
    description: "Context for signatures, local weather and nearby answers. Saved as you type and synced to your phone.",
    keywords: "profile name email phone address account sign out",
  },
  {
    id: "general",
    label: "General",
    description: "Language, translation and the microphone Sorvane listens to.",
    keywords: "language translate translation units metric imperial microphone input speakers meeting names",
  },
  {
    id: "shortcuts",
    label: "Shortcuts",
    description: "The keys for dictating, the Assistant and translating.",
    keywords: "hotkey keyboard keys dictate dictation assistant command translate selected text",
  },
  {
    id: "appearance",
    label: "Appearance",
    description: "How the Sorvane window and your dictation pill look. Changes preview live.",
    keywords: "theme tint color colour accent contrast opacity visualizer pill bubble waveform style",
  },
  {
    id: "privacy",
    label: "Privacy & Data",
    description: "What Sorvane keeps, where it lives, and for how long.",
    keywords: "privacy history recent dictations meeting audio retention delete clear zoviririz offline",
  },
  {
    id: "system",
    label: "Permissions & System",
    description: "How Sorvane behaves on this computer, and what it can access.",
    keywords: "permissions accessibility microphone screen login startup dock taskbar sound music spoken commands dodo bar",
  },
  {
    id: "developer",
    label: "Developer",
    description: "Inspect transcription, commands, and logs.",
    keywords: "developer logs pipeline cleanup model timeout commands",
  },
  {
    id: "about",
    label: "About Sorvane",
    description: "Version, platform and the people behind Sorvane.",
    keywords: "about version support contact",
  },
];

/** The rail's groups; `about` sits apart at the rail's foot. */
export const SETTINGS_GROUPS: ReadonlyArray<{ label: string; sections: readonly SettingsSectionId[] }> = [
  { label: "Account", sections: ["details"] },
  { label: "App", sections: ["general", "shortcuts", "appearance"] },
  { label: "System", sections: ["privacy", "system"] },
  { label: "Advanced", sections: ["developer"] },
];

export function sectionInfo(id: SettingsSectionId): SettingsSectionInfo {
  return SETTINGS_SECTIONS.find((s) => s.id === id)!;
}

export function isSettingsSectionId(value: unknown): value is SettingsSectionId {
  return SETTINGS_SECTIONS.some((s) => s.id === value);
}

/** Developer settings only for developers: anyone else asking for them lands on About. */
export function reachableSection(id: SettingsSectionId, isDeveloper: boolean): SettingsSectionId {
  return id === "developer" && !isDeveloper ? "about" : id;
}

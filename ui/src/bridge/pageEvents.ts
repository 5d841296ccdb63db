// Events the windows raise for each other; the core relays them to every window and raises none of
// them itself (those are `Events` of the generated contract). A payload another window sent is still
// read defensively where it is received: this says what a well-behaved window sends.
export interface PageEvents {
  /** The main window's sign-in state changed. */
  "account-session-changed": { signedIn: boolean };
  /** The popover asks the main window to remember a word of a recent dictation. */
  "dictionary-remember": { requestId: string; word: string; spokenAs: string };
  /** The main window's answer to "dictionary-remember". */
  "dictionary-remembered": { requestId: string; ok: boolean; listening: boolean };
  /** Open the settings dialog, at a section when one is named. */
  "open-settings": { section: string } | null;
  /** Show the on-device engine's page of the main window. */
  "open-zoviririz-settings": null;
  /** Show a meeting in the main window's Meetings page. */
  "open-meeting": { id: string };
  /** Home stored fresh figures; the popover reads them again. */
  "dodo-snapshot-updated": null;
  /** The popover asks Home to fetch fresh figures. */
  "dodo-snapshot-refresh": null;
}

// Home as the main window hosts it: fed by the window's figures, notes and dictionary, opening a
// note by making it the active one before switching to the Notes page, and a meeting on the
// Meetings page.
import { useCallback } from "react";
import { useWindowDictionary } from "../dictionary/useDictionaryPage";
import { useMeetingsPage } from "../meetings/useMeetings";
import type { LocalNote } from "../notes/notes";
import { useWindowNotes } from "../notes/useNotes";
import type { HostedPageProps } from "../pages/props";
import { HomePage } from "./HomePage";
import type { HomeMeeting } from "./sources";
import { useWindowMetrics } from "./useDodoMetrics";

export function HostedHomePage({ goToPage, ...props }: HostedPageProps) {
  const metrics = useWindowMetrics();
  const notes = useWindowNotes();
  const dictionary = useWindowDictionary();
  const { openMeeting } = useMeetingsPage();
  const select = notes.onSelect;
  const onOpenNote = useCallback(
    (note: LocalNote) => {
      // Nothing is open while Home is shown (leaving Notes closes its note), so the choice holds.
      void select(note).then((opened) => opened && goToPage("notes"));
    },
    [select, goToPage],
  );
  // Shows the Meetings page with that meeting to focus, as "open-meeting" does.
  const onOpenMeeting = useCallback((meeting: HomeMeeting) => openMeeting(meeting.id), [openMeeting]);
  return <HomePage {...props} metrics={metrics} notes={notes.notes} dictionary={dictionary.entries} onOpenNote={onOpenNote} onOpenMeeting={onOpenMeeting} />;
}

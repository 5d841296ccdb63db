// Home as the main window hosts it: fed by the window's notes and dictionary, and opening a note
// by making it the active one before switching to the Notes page.
import { useCallback } from "react";
import { useListPages } from "../lists/ListPagesProvider";
import type { LocalNote } from "../notes/notes";
import type { HostedPageProps } from "../shell/frame/pages";
import { HomePage } from "./HomePage";
import type { HomeMeeting } from "./sources";

export function HostedHomePage({ goToPage, openMeeting, session: _session, ...props }: HostedPageProps) {
  const { notes, dictionary } = useListPages();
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
  return <HomePage {...props} notes={notes.notes} dictionary={dictionary.entries} onOpenNote={onOpenNote} onOpenMeeting={onOpenMeeting} />;
}

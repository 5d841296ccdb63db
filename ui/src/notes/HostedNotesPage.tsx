// The Notes page as the main window hosts it: fed by the window's notes state, refreshed when it
// is entered, its open note finished and closed when it is left, and a fresh note opened when a
// dictation starts while the page is in front (so the dictated text lands in it).
import { useEffect, useRef } from "react";
import { listen } from "../bridge";
import { listenUntilStopped } from "../bridge/client";
import type { HostedPageProps } from "../pages/props";
import { useListSync } from "../pages/windowState";
import { NotesPage } from "./NotesPage";
import { useWindowNotes } from "./useNotes";

export interface HostedNotesPageProps extends Pick<HostedPageProps, "onWindowDrag"> {
  /** Tests hand in their own event source and focus query; the window uses the bridge and the document. */
  listenEvent?: typeof listen;
  windowHasFocus?: () => boolean | Promise<boolean>;
}

export function HostedNotesPage({ onWindowDrag, listenEvent, windowHasFocus }: HostedNotesPageProps) {
  const notes = useWindowNotes();
  const canSync = useListSync();
  const workspace = useRef<HTMLElement | null>(null);
  const latest = useRef({ notes, canSync, windowHasFocus });
  latest.current = { notes, canSync, windowHasFocus };

  useEffect(() => {
    if (latest.current.canSync) latest.current.notes.onRefresh();
    return () => void latest.current.notes.onClose();
  }, []);

  useEffect(
    () =>
      listenUntilStopped(listenEvent ?? listen, "start-recording", async () => {
        const { notes: state, windowHasFocus: hasFocus = () => document.hasFocus() } = latest.current;
        let focused: boolean;
        try {
          focused = await hasFocus();
        } catch (failure) {
          console.warn("Failed to check window focus before starting a note", failure);
          return;
        }
        if (!focused || workspace.current?.contains(document.activeElement)) return;
        await state.onNew();
      }),
    [listenEvent],
  );

  return (
    <NotesPage
      {...notes}
      canSync={canSync}
      onDrag={onWindowDrag}
      workspaceRef={(element) => void (workspace.current = element)}
    />
  );
}

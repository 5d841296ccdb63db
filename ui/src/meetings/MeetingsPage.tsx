// The Meetings page. Its library view is not part of the program yet: until it is, the page shows
// its sheet (with the background tone the user picks) and takes everything the window hands it,
// so the view only has to draw it.
import { useState, type MouseEvent } from "react";
import { PageToneControl, pageToneAttribute, readPageTone, writePageTone, type PageTone } from "../kit";
import type { MeetingsPageState } from "./useMeetings";

export interface MeetingsPageProps extends Omit<MeetingsPageState, "openMeeting"> {
  onDrag: (event: MouseEvent<HTMLElement>) => void;
}

export function MeetingsPage({ onDrag }: MeetingsPageProps) {
  const [tone, setTone] = useState<PageTone>(() => readPageTone("meetings"));
  return (
    <div className="page-placeholder" data-page="meetings">
      <div className="page-placeholder__head" onMouseDown={onDrag}>
        <h1>Meetings</h1>
        <PageToneControl
          value={tone}
          onChange={(next) => {
            setTone(next);
            writePageTone("meetings", next);
          }}
        />
      </div>
      <div className="page-sheet" data-page-tone={pageToneAttribute(tone)}>
        <p className="muted">This page is not available yet.</p>
      </div>
    </div>
  );
}

// The Meetings page as the main window hosts it: fed by the window's meetings state.
import type { HostedPageProps } from "../pages/props";
import { MeetingsPage } from "./MeetingsPage";
import { useMeetingsPage } from "./useMeetings";

export function HostedMeetingsPage({ onWindowDrag }: Pick<HostedPageProps, "onWindowDrag">) {
  return <MeetingsPage {...useMeetingsPage()} onDrag={onWindowDrag} />;
}

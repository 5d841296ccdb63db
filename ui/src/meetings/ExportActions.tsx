// The bar's group of ways to take a meeting out of the program: copying the summary or the
// transcript and saving files. Shown for a meeting that is neither live nor transcribing.
import { MeetingExportActions } from "./exports/MeetingExportActions";
import type { MeetingDetail } from "./types";

export interface ExportActionsProps {
  meeting: MeetingDetail;
  /** The tab on show: copying takes the summary on "notes" when there is one, else the transcript. */
  tab: "transcript" | "notes";
  /** Shows "Copied" in the bar for a moment. */
  onCopied: () => void;
  /** A failure to show as the page's notice. */
  onNotice: (text: string) => void;
}

export function ExportActions({ meeting, tab, onCopied, onNotice }: ExportActionsProps) {
  return (
    <MeetingExportActions meeting={meeting} view={tab === "notes" ? "summary" : "transcript"} onCopied={onCopied} onFailure={onNotice} />
  );
}

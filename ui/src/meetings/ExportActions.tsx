// The bar's copy button: the summary or the transcript as Markdown. Saving files is the share
// menu's, beside it. Shown for a meeting that is neither live nor transcribing.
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
    <MeetingExportActions meeting={meeting} view={tab === "notes" ? "summary" : "transcript"} onCopied={onCopied} onFailure={onNotice} saves={false} />
  );
}

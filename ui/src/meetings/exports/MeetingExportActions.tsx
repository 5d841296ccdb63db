// The export buttons of an open meeting: copy the summary or the transcript as Markdown, save the
// transcript as text and the notes as a PDF (the core asks where). "Copied" and "Saved" show for
// 1,400 ms (or the page shows "Copied" itself); a refused clipboard is ignored; a failed save goes
// to the page's notice.
//
//   <MeetingExportActions meeting={detail} view={tab} onFailure={setNotice} onCopied={flashCopied} />
import copyIcon from "@iconify-icons/material-symbols/content-copy-outline-rounded";
import textIcon from "@iconify-icons/material-symbols/description-outline-rounded";
import pdfIcon from "@iconify-icons/material-symbols/picture-as-pdf-outline-rounded";
import { useEffect, useRef, useState } from "react";
import { summaryMarkdown, transcriptMarkdown } from "./markdown";
import type { MeetingDetail } from "../types";
import { canSaveMeetingPdf, saveMeetingPdf } from "./pdfNotes";
import { saveThroughCore, saveTranscriptText, type SaveFile } from "./plainTextTranscript";
import "./exports.css";

/** How long "Copied" and "Saved" stay. */
export const EXPORT_DONE_SHOWN_MS = 1400;

/** Whether any turn holds a word. */
export function hasWords(meeting: Pick<MeetingDetail, "turns">): boolean {
  return meeting.turns.some((t) => (t.text?.trim() ?? "") !== "");
}

/** What the copy button copies: the summary on the AI Summary tab when there is one, else the transcript. */
export function copyChoice(meeting: MeetingDetail, view: "transcript" | "summary"): { label: string; text: () => string } {
  return view === "summary" && meeting.summary
    ? { label: "Copy summary", text: () => summaryMarkdown(meeting) }
    : { label: "Copy transcript", text: () => transcriptMarkdown(meeting) };
}

/** A failed save's message as the core gave it. */
export function saveFailure(error: unknown): string {
  return typeof error === "string" && error !== "" ? error : error instanceof Error && error.message ? error.message : "Couldn't save the file.";
}

export interface MeetingExportActionsProps {
  meeting: MeetingDetail;
  /** The tab shown. */
  view: "transcript" | "summary";
  /** Shows why a save failed (the page's notice). */
  onFailure: (message: string) => void;
  /** Shows "Copied" where the page wants it; without it the buttons show it themselves. */
  onCopied?: () => void;
  /** Whether the save buttons show; off where a menu of its own saves (the meeting bar's share menu). */
  saves?: boolean;
  clipboard?: Pick<Clipboard, "writeText"> | undefined;
  save?: SaveFile;
}

type Saving = "pdf" | "txt" | null;

export function MeetingExportActions({
  meeting,
  view,
  onFailure,
  onCopied,
  saves = true,
  clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard,
  save = saveThroughCore,
}: MeetingExportActionsProps) {
  const [done, setDone] = useState<"Copied" | "Saved" | null>(null);
  const [saving, setSaving] = useState<Saving>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      if (timer.current) clearTimeout(timer.current);
    };
  }, []);

  const show = (what: "Copied" | "Saved") => {
    setDone(what);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setDone(null), EXPORT_DONE_SHOWN_MS);
  };

  const words = hasWords(meeting);
  const copy = copyChoice(meeting, view);
  const onCopy = async () => {
    try {
      await clipboard?.writeText(copy.text());
    } catch {
      // A refused clipboard is not an error worth a notice.
    }
    if (!alive.current) return;
    if (onCopied) onCopied();
    else show("Copied");
  };

  const run = async (which: Exclude<Saving, null>) => {
    setSaving(which);
    try {
      const saved = which === "pdf" ? await saveMeetingPdf(meeting, save) : await saveTranscriptText(meeting, save);
      if (saved && alive.current) show("Saved");
    } catch (error) {
      if (alive.current) onFailure(saveFailure(error));
    } finally {
      if (alive.current) setSaving(null);
    }
  };

  return (
    <div className="meeting-exports" role="group" aria-label="Export">
      {done && (
        <span className="meeting-exports__done" role="status">
          {done}
        </span>
      )}
      <ExportButton icon={copyIcon} label={copy.label} disabled={!words} onClick={() => void onCopy()} />
      {saves && words && (
        <ExportButton icon={textIcon} label="Save transcript" disabled={saving !== null} busy={saving === "txt"} onClick={() => void run("txt")} />
      )}
      {saves && canSaveMeetingPdf(meeting) && (
        <ExportButton icon={pdfIcon} label="Save as PDF" disabled={saving !== null} busy={saving === "pdf"} onClick={() => void run("pdf")} />
      )}
    </div>
  );
}

interface Glyph {
  body: string;
  width?: number;
  height?: number;
}

/** An icon button of the bar; its label is its accessible name and its tooltip. */
function ExportButton({ icon, label, disabled, busy = false, onClick }: { icon: Glyph; label: string; disabled: boolean; busy?: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      className={busy ? "meeting-exports__button is-busy" : "meeting-exports__button"}
      aria-label={label}
      title={label}
      aria-busy={busy || undefined}
      disabled={disabled}
      onClick={onClick}
    >
      <svg
        width={18}
        height={18}
        viewBox={`0 0 ${icon.width ?? 24} ${icon.height ?? 24}`}
        aria-hidden="true"
        focusable="false"
        // The glyphs are the icon package's own path data, never outside text.
        dangerouslySetInnerHTML={{ __html: icon.body }}
      />
    </button>
  );
}

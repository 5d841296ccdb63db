// The meeting notes as a PDF, saved where the user chooses. The PDF part (pdfmake, the fonts, the
// logo and the document builder) is fetched the first time a PDF is made, never before.
//
//   if (canSaveMeetingPdf(meeting)) await saveMeetingPdf(meeting);   // true saved, false cancelled
import type { ExportMeeting } from "../meetingText";
import { saveHeaders, saveThroughCore, type SaveFile } from "./plainTextTranscript";

type PdfPart = typeof import("./pdf/notesPdf");

let part: Promise<PdfPart> | null = null;

/** The PDF part of the page, loaded once; a failed load is tried again next time. */
export function loadPdfPart(): Promise<PdfPart> {
  part ??= import("./pdf/notesPdf").catch((error: unknown) => {
    part = null;
    throw error;
  });
  return part;
}

/** Only meetings with a summary are offered as a PDF. */
export function canSaveMeetingPdf(meeting: Pick<ExportMeeting, "summary">): boolean {
  return meeting.summary !== null;
}

/** Makes the notes PDF and hands it to the core's save command: true saved, false cancelled. */
export async function saveMeetingPdf(meeting: ExportMeeting, save: SaveFile = saveThroughCore, locale?: string): Promise<boolean> {
  const { meetingPdfBytes } = await loadPdfPart();
  return save(await meetingPdfBytes(meeting, locale), saveHeaders("pdf", meeting.title, "Meeting notes"));
}

// Turns a PDF document description into bytes with pdfmake, using the fonts embedded here
// (Nunito Sans Regular and Bold, registered as "NunitoSans", see fonts.ts) and fetching nothing: every URL the
// document might name (an image, a font) is refused, so a document is made from what the page holds.
//
//   const bytes = await meetingPdfBytes(meeting);                  // "%PDF-…"
//   const bytes = await renderPdf(meetingPdfDocument(meeting, "de-DE"));
//
// This module, the document builder, pdfmake, the fonts and the logo form the PDF part of the
// page, loaded on the first PDF only (exports/pdfNotes.ts).
import * as bundle from "pdfmake/build/pdfmake.js";
import type { TDocumentDefinitions } from "pdfmake/interfaces";
import type { ExportMeeting } from "../../meetingText";
import { meetingPdfDocument } from "./notesDocument";
import { fontFamilies, fontFiles } from "./fonts";

// The bundle is one CommonJS object whose methods live on its prototype: use it whole.
const pdfMake = (bundle as unknown as { default?: typeof bundle }).default ?? bundle;

let ready = false;

function prepare() {
  if (ready) return;
  pdfMake.addVirtualFileSystem(fontFiles());
  pdfMake.setFonts(fontFamilies());
  // Nothing named by a URL is fetched, whatever a document holds.
  pdfMake.setUrlAccessPolicy(() => false);
  ready = true;
}

/** The document as PDF bytes. */
export async function renderPdf(document: TDocumentDefinitions): Promise<Uint8Array> {
  prepare();
  const buffer = await pdfMake.createPdf(document).getBuffer();
  return new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength);
}

/** A meeting's notes as PDF bytes; `locale` sets the page size and the dates (the user's by default). */
export function meetingPdfBytes(meeting: ExportMeeting, locale?: string): Promise<Uint8Array> {
  return renderPdf(meetingPdfDocument(meeting, locale));
}

export { meetingPdfDocument };

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Content, Node, NodeQueries } from "pdfmake/interfaces";
import { afterAll, describe, expect, it, vi } from "vitest";
import { fullSummaryMeeting, longSummaryMeeting, overviewOnlyMeeting } from "../fixtures";
import { saveMeetingPdf } from "../pdfNotes";
import { keepSectionsWhole, meetingPdfDocument, pageSizeFor } from "./notesDocument";
import { meetingPdfBytes, renderPdf } from "./notesPdf";

const work = mkdtempSync(join(tmpdir(), "meeting-pdf-"));
afterAll(() => rmSync(work, { recursive: true, force: true }));

/** The text of each page, read back with poppler's pdftotext. */
function pageTexts(bytes: Uint8Array): string[] {
  const file = join(work, `doc-${Math.random().toString(36).slice(2)}.pdf`);
  writeFileSync(file, bytes);
  return execFileSync("pdftotext", ["-layout", file, "-"], { encoding: "utf8" }).split("\f").slice(0, -1);
}

const pageWidths = (bytes: Uint8Array) =>
  [...new TextDecoder("latin1").decode(bytes).matchAll(/\/MediaBox \[0 0 ([\d.]+) [\d.]+\]/g)].map((m) => Number(m[1]));

describe("page size by locale", () => {
  it.each([
    ["en-US", "LETTER"],
    ["fr-CA", "LETTER"],
    ["en", "LETTER"],
    ["en-GB", "A4"],
    ["de-DE", "A4"],
    ["fr", "A4"],
    ["not a locale!", "A4"],
  ])("%s gives %s", (locale, size) => expect(pageSizeFor(locale)).toBe(size));
});

describe("the notes PDF", () => {
  it.each([
    ["en-US", 612],
    ["de-DE", 595.28],
  ])("for %s is a PDF %f points wide", async (locale, width) => {
    const bytes = await meetingPdfBytes(fullSummaryMeeting, locale);
    expect(new TextDecoder("latin1").decode(bytes.subarray(0, 5))).toBe("%PDF-");
    expect(new Set(pageWidths(bytes))).toEqual(new Set([width]));
  });

  it("numbers the pages of a longer document, and not a single page", async () => {
    const three = pageTexts(await meetingPdfBytes(longSummaryMeeting, "en-US"));
    expect(three).toHaveLength(3);
    three.forEach((text, i) => {
      expect(text).toContain("Written by Sorvane AI from the meeting audio. Check anything important.");
      expect(text).toMatch(new RegExp(`\\b${i + 1} of 3\\s*$`));
    });
    // Action items and the topics would straddle a page break: each moves whole to the next page.
    const firstLine = (text: string) => text.trim().split("\n")[0]!.replace(/\s+/g, "");
    expect(three.slice(1).map(firstLine)).toEqual(["ACTIONITEMS", "WHATYOUTALKEDABOUT"]);
    const one = pageTexts(await meetingPdfBytes(overviewOnlyMeeting, "en-US"));
    expect(one).toHaveLength(1);
    expect(one[0]).not.toMatch(/\d of \d/);
  });

  it("writes the header, facts, speakers and the sections with rendered markup", async () => {
    const all = pageTexts(await meetingPdfBytes({ ...fullSummaryMeeting, durationSeconds: 20 }, "en-US")).join("\n");
    // Letter-spaced capitals come back with spaces between the letters: compare without white space.
    const squeeze = (text: string) => text.replace(/\s+/g, "");
    const lines = all.split("\n").map((l) => squeeze(l.trim().replace(/\s{2,}/g, "|"))).filter((l) => l !== "");
    expect(lines.slice(0, 5)).toEqual([
      "MEETINGNOTES",
      "sorvane.app",
      "Launchreview",
      expect.stringMatching(/^Tuesday,March4,2025·\d{1,2}:05[AP]M\S+·1min$/),
      "AnaLima,Speaker2,Speaker3",
    ]);
    for (const line of [
      "KEY POINTS",
      "The build is green.",
      "Docs are late!",
      "DECISIONS",
      "?|Who tells the customers?",
      "Ship on Friday.",
      "Speaker 3 · Thursday",
      "Monday",
      "WHAT YOU TALKED ABOUT",
      "Build status Date set by Ana Lima",
      "STILL OPEN",
    ]) {
      expect(lines).toContain(squeeze(line));
    }
    expect(all).not.toMatch(/\[\d|\{s\d|\*\*/);
  });

  it("leaves the sections out when the summary has none, and names an untitled meeting", async () => {
    const doc = meetingPdfDocument({ ...overviewOnlyMeeting, title: "  " }, "en-US");
    expect(doc.info).toEqual({ title: "Meeting notes", creator: "Sorvane", producer: "Sorvane" });
    const content = doc.content as Array<Content & { id?: string; text?: unknown }>;
    expect(content).toHaveLength(5);
    expect(content[1]!.text).toBe("Meeting");
    expect(content.some((c) => c.id?.startsWith("section-"))).toBe(false);
    // The logo is the product's 944 × 324 PNG, embedded rather than named by an address.
    const logo = (doc.images as Record<string, string>).logo!;
    expect(logo).toMatch(/^data:image\/png;base64,/);
    const png = Buffer.from(logo.slice(logo.indexOf(",") + 1), "base64");
    expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([944, 324]);
  });

  it("refuses to fetch anything a document names by URL", async () => {
    const fetched = vi.fn(async () => new Response(new Uint8Array([1, 2, 3])));
    vi.stubGlobal("fetch", fetched);
    try {
      const doc = meetingPdfDocument(fullSummaryMeeting, "en-US");
      await expect(renderPdf({ ...doc, images: { logo: "https://example.com/logo.png" } })).rejects.toThrow(/denied/i);
      await expect(
        renderPdf({ content: [{ text: "x", font: "Remote" }], defaultStyle: { font: "NunitoSans" } }),
      ).rejects.toThrow();
      expect(fetched).not.toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("is saved with its kind and the proposed name", async () => {
    const calls: Array<Record<string, string>> = [];
    const saved = await saveMeetingPdf({ ...fullSummaryMeeting, title: " Q3: plan " }, async (body, headers) => {
      expect(new TextDecoder("latin1").decode(body.subarray(0, 5))).toBe("%PDF-");
      calls.push(headers);
      return true;
    });
    expect(saved).toBe(true);
    expect(calls).toEqual([{ "x-file-type": "pdf", "x-file-name": "Q3%3A%20plan" }]);
  });
});

describe("sections kept whole across a page break", () => {
  // A LETTER page: 792 high, inner height 792 - 48 - 56 = 688; the section's rule sits 16 below its top.
  const rule = keepSectionsWhole(792);
  const at = (id: string, pageNumber: number, top: number) => ({ id, startPosition: { pageNumber, top } }) as unknown as Node;
  const queries = (...following: Node[]): NodeQueries => ({
    getFollowingNodesOnPage: () => following.filter((n) => n.startPosition.pageNumber === 1),
    getNodesOnNextPage: () => following.filter((n) => n.startPosition.pageNumber === 2),
    getPreviousNodesOnPage: () => [],
  });
  it.each([
    ["straddles and fits: moves", at("section-2", 1, 600), [at("section-2-end", 2, 200)], true],
    ["exactly one page: moves", at("section-2", 1, 400 + 16), [at("section-2-end", 2, 48 + 352)], true],
    ["longer than a page: split", at("section-2", 1, 400 + 16), [at("section-2-end", 2, 48 + 353)], false],
    ["fits on its page", at("section-2", 1, 300), [at("section-2-end", 1, 500)], false],
    ["already at the top", at("section-2", 1, 48 + 16), [at("section-2-end", 2, 100)], false],
    ["ends two pages on", at("section-2", 1, 600), [at("section-2-end", 3, 100)], false],
    ["not a section", at("section-2-end", 1, 600), [at("section-3-end", 2, 100)], false],
  ])("%s", (_name, node, following, moves) => expect(rule(node, queries(...following))).toBe(moves));
});

describe("names in other scripts", () => {
  it("print in the Nunito Sans face cut for their script", async () => {
    const meeting = {
      ...fullSummaryMeeting,
      title: "Plan with Łukasz, Дмитрий and Nguyễn",
      speakers: [{ id: "s1", name: "Łukasz Wójcik" }, { id: "s2", name: "Дмитрий" }, { id: "s3", name: "Nguyễn Văn An" }],
    };
    const file = join(work, "scripts.pdf");
    writeFileSync(file, await meetingPdfBytes(meeting, "en-US"));
    // pdffonts lists each embedded face (all named NunitoSans): Latin, Latin Extended, Cyrillic
    // and Vietnamese, each Regular and Bold.
    const faces = (path: string) => execFileSync("pdffonts", [path], { encoding: "utf8" }).split("\n").filter((l) => /\+NunitoSans-/.test(l));
    expect(faces(file)).toHaveLength(8);
    const latin = join(work, "latin.pdf");
    writeFileSync(latin, await meetingPdfBytes(fullSummaryMeeting, "en-US"));
    expect(faces(latin)).toHaveLength(2);
    const text = execFileSync("pdftotext", [file, "-"], { encoding: "utf8" });
    expect(text).toContain("Plan with Łukasz, Дмитрий and Nguyễn");
    expect(text).toContain("Łukasz Wójcik, Дмитрий, Nguyễn Văn An");
  });
});

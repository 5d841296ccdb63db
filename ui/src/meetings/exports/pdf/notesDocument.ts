// The meeting notes as a PDF document description for pdfmake: the header with the logo, the
// title, the facts and speakers lines, the overview, then the sections (key points, decisions,
// action items, topics, open questions), a footer on every page.
//
//   const doc = meetingPdfDocument(meeting, "de-DE");   // A4; LETTER for US and Canadian locales
//   pdfMake.createPdf(doc)                              // see render.ts
//
// Sections that would straddle two pages but fit on one move whole to the next page (see
// `keepSectionsWhole`); rows and topics never split. Only loaded with the PDF part of the page.
import type { Content, ContentText, Node, NodeQueries, TDocumentDefinitions } from "pdfmake/interfaces";
import { PRODUCT_SITE } from "../../../kit/brand";
import { parseMarkup } from "../../markup";
import { durationMinutes, longDate, speakerName, timeOfDay, titleOr, type ExportMeeting } from "../../meetingText";
import type { MeetingSummary } from "../../types";
import { applyScriptFonts, BASE_FAMILY } from "./fonts";
import logo from "./logo.png?inline";

export const PAGE_MARGINS = { left: 50, top: 48, right: 50, bottom: 56 } as const;
export const PAGE_WIDTHS = { LETTER: 612, A4: 595.28 } as const;
const PAGE_HEIGHTS = { LETTER: 792, A4: 841.89 } as const;

/** The space above a section's rule, the first thing of the section. */
const SECTION_LEAD = 16;

export const FOOTER_NOTE = "Written by Sorvane AI from the meeting audio. Check anything important.";

const colours = {
  ink: "#17132A",
  text: "#2A2640",
  muted: "#5D5870",
  accent: "#4B34C9",
  rule: "#E8E6EE",
  faint: "#A9A4BA",
  topic: "#4A4560",
} as const;

export type PageSize = keyof typeof PAGE_WIDTHS;

/** LETTER for the regions US and CA, A4 for every other and for a locale that cannot be read. */
export function pageSizeFor(locale: string | undefined): PageSize {
  try {
    const tag = locale ?? (typeof navigator === "undefined" ? "" : navigator.language);
    const region = new Intl.Locale(tag).maximize().region;
    return region === "US" || region === "CA" ? "LETTER" : "A4";
  } catch {
    return "A4";
  }
}

type Inline = ContentText | string;

/** Markup as PDF text runs: speakers by name, bold runs bold in ink, citations dropped. */
function rich(meeting: ExportMeeting, markup: string): Inline[] {
  return parseMarkup(markup).flatMap((piece): Inline[] => {
    switch (piece.kind) {
      case "text":
        return [piece.text];
      case "speaker":
        return [speakerName(meeting, piece.id)];
      case "bold":
        return [{ text: piece.text, bold: true, color: colours.ink }];
      case "citation":
        return [];
    }
  });
}

const blank = (text: string) => text.trim() === "";

type Marker = "dot" | "check" | "box" | "boxDone" | "question";

function marker(kind: Marker): Content {
  switch (kind) {
    case "dot":
      return { canvas: [{ type: "ellipse", x: 3, y: 8.5, r1: 2, r2: 2, color: colours.accent }] };
    case "check":
      return {
        canvas: [
          {
            type: "polyline",
            lineWidth: 1.6,
            lineCap: "round",
            lineColor: colours.accent,
            points: [
              { x: 0, y: 8.5 },
              { x: 3.4, y: 11.8 },
              { x: 9.5, y: 4.8 },
            ],
          },
        ],
      };
    case "box":
    case "boxDone": {
      const done = kind === "boxDone";
      return {
        canvas: [
          {
            type: "rect",
            x: 0,
            y: 3.5,
            w: 9.5,
            h: 9.5,
            r: 2,
            lineWidth: 1.1,
            lineColor: done ? colours.accent : colours.faint,
            ...(done ? { color: colours.accent } : {}),
          },
        ],
      };
    }
    case "question":
      return { text: "?", bold: true, color: colours.accent };
  }
}

function row(kind: Marker, body: Content, below: number): Content {
  return {
    columns: [{ width: 18, stack: [marker(kind)] }, { width: "*", stack: [body] }],
    columnGap: 0,
    margin: [0, 0, 0, below],
    unbreakable: true,
  };
}

function actionBody(meeting: ExportMeeting, item: MeetingSummary["actionItems"][number]): Content {
  const task: Content = {
    text: rich(meeting, item.task),
    color: colours.ink,
    ...(item.done ? { decoration: "lineThrough" as const } : {}),
  };
  const hasOwner = !blank(item.owner);
  const hasDue = !blank(item.due);
  if (!hasOwner && !hasDue) return task;
  const line: Inline[] = [
    ...(hasOwner ? rich(meeting, item.owner) : []),
    ...(hasOwner && hasDue ? [" · "] : []),
    ...(hasDue ? [{ text: rich(meeting, item.due), bold: true, color: colours.accent }] : []),
  ];
  return { stack: [task, { text: line, fontSize: 9.5, color: colours.muted, margin: [0, 1, 0, 0] }] };
}

function topicBlock(meeting: ExportMeeting, topic: MeetingSummary["topics"][number]): Content {
  const points = topic.points.filter((p) => !blank(p));
  const paragraph = points.flatMap((p, i) => [...(i > 0 ? [" "] : []), ...rich(meeting, p)]);
  return {
    stack: [
      ...(blank(topic.title)
        ? []
        : [{ text: rich(meeting, topic.title), fontSize: 12, bold: true, color: colours.ink, margin: [0, 0, 0, 3] } as Content]),
      ...(points.length > 0 ? [{ text: paragraph, fontSize: 10.5, color: colours.topic } as Content] : []),
    ],
    unbreakable: true,
    margin: [0, 0, 0, 12],
  };
}

function sections(meeting: ExportMeeting, summary: MeetingSummary, contentWidth: number): Content[] {
  const made: Content[] = [];
  const section = (title: string, items: Content[]) => {
    if (items.length === 0) return;
    const id = `section-${made.length + 1}`;
    made.push({
      id,
      stack: [
        {
          canvas: [{ type: "line", x1: 0, y1: 0, x2: contentWidth, y2: 0, lineWidth: 0.75, lineColor: colours.rule }],
          margin: [0, SECTION_LEAD, 0, 16],
        },
        {
          text: title.toUpperCase(),
          fontSize: 8,
          bold: true,
          characterSpacing: 1.1,
          color: colours.ink,
          margin: [0, 0, 0, 10],
        },
        ...items,
        { text: " ", fontSize: 1, lineHeight: 1, id: `${id}-end` },
      ],
    } as Content);
  };
  const texts = (points: Array<{ text: string }>) => points.filter((p) => !blank(p.text));
  section(
    "Key points",
    texts(summary.highlights).map((h) => row("dot", { text: rich(meeting, h.text) }, 6)),
  );
  section(
    "Decisions",
    texts(summary.decisions).map((d) => row("check", { text: rich(meeting, d.text) }, 6)),
  );
  section(
    "Action items",
    summary.actionItems.filter((a) => !blank(a.task)).map((a) => row(a.done ? "boxDone" : "box", actionBody(meeting, a), 9)),
  );
  section(
    "What you talked about",
    summary.topics.filter((t) => !blank(t.title) || t.points.some((p) => !blank(p))).map((t) => topicBlock(meeting, t)),
  );
  section(
    "Still open",
    texts(summary.openQuestions).map((q) => row("question", { text: rich(meeting, q.text) }, 6)),
  );
  return made;
}

/**
 * The page-break rule for sections: a section that starts on one page and ends on the next
 * moves whole to the next page when both parts together fit in one page's inner height and it
 * does not already start at the top margin. Longer sections are split as they come.
 */
export function keepSectionsWhole(pageHeight: number) {
  const inner = pageHeight - PAGE_MARGINS.top - PAGE_MARGINS.bottom;
  return (node: Node, queries: NodeQueries): boolean => {
    const id = typeof node.id === "string" ? node.id : "";
    if (!/^section-\d+$/.test(id)) return false;
    const start = node.startPosition;
    // The section begins with the space above its rule; pdfmake places it from the rule on.
    const top = start.top - SECTION_LEAD;
    if (top <= PAGE_MARGINS.top + 0.5) return false;
    const end = [...queries.getFollowingNodesOnPage(), ...queries.getNodesOnNextPage()].find((n) => n.id === `${id}-end`);
    if (!end || end.startPosition.pageNumber !== start.pageNumber + 1) return false;
    const onFirst = pageHeight - PAGE_MARGINS.bottom - top;
    const onNext = end.startPosition.top - PAGE_MARGINS.top;
    return onFirst + onNext <= inner;
  };
}

/** The notes of a meeting with a summary as a PDF document description; `locale` sets the page size and dates. */
export function meetingPdfDocument(meeting: ExportMeeting, locale?: string): TDocumentDefinitions {
  const size = pageSizeFor(locale);
  const contentWidth = PAGE_WIDTHS[size] - PAGE_MARGINS.left - PAGE_MARGINS.right;
  const style = { locale };
  const facts = [
    longDate(meeting.createdAtMs, style),
    timeOfDay(meeting.createdAtMs, style, true),
    durationMinutes(meeting.durationSeconds),
  ].filter((f): f is string => f !== null && f !== "");
  const summary = meeting.summary;
  const overview = summary?.overview ?? "";
  const content: Content[] = [
    {
      columns: [
        { image: "logo", width: 84, link: PRODUCT_SITE },
        {
          width: "*",
          alignment: "right",
          lineHeight: 1.3,
          margin: [0, 4, 0, 0],
          stack: [
            { text: "MEETING NOTES", fontSize: 8, bold: true, characterSpacing: 1.2, color: colours.accent },
            { text: new URL(PRODUCT_SITE).host, fontSize: 9.5, color: colours.muted, link: PRODUCT_SITE },
          ],
        },
      ],
      margin: [0, 0, 0, 28],
    },
    {
      text: titleOr(meeting.title, "Meeting"),
      fontSize: 22,
      bold: true,
      lineHeight: 1.2,
      color: colours.ink,
      characterSpacing: -0.2,
    },
    { text: facts.join(" · "), fontSize: 10, color: colours.muted, margin: [0, 6, 0, 0] },
    ...(meeting.speakers.length > 0
      ? [
          {
            text: meeting.speakers.map((s) => speakerName(meeting, s.id)).join(", "),
            fontSize: 10,
            color: colours.muted,
            margin: [0, 2, 0, 0],
          } as Content,
        ]
      : []),
    blank(overview)
      ? { stack: [], margin: [0, 8, 0, 0] }
      : { text: rich(meeting, overview), fontSize: 11.5, lineHeight: 1.5, margin: [0, 18, 0, 4] },
    ...(summary ? sections(meeting, summary, contentWidth) : []),
  ];
  return {
    pageSize: size,
    pageMargins: [PAGE_MARGINS.left, PAGE_MARGINS.top, PAGE_MARGINS.right, PAGE_MARGINS.bottom],
    info: { title: titleOr(meeting.title, "Meeting notes"), creator: "Sorvane", producer: "Sorvane" },
    defaultStyle: { font: BASE_FAMILY, fontSize: 11, lineHeight: 1.45, color: colours.text },
    images: { logo },
    content: applyScriptFonts(content),
    footer: (page, pages) => ({
      columns: [
        { text: FOOTER_NOTE, color: colours.faint },
        { text: pages > 1 ? `${page} of ${pages}` : "", width: 60, alignment: "right", color: colours.faint },
      ],
      fontSize: 8,
      margin: [PAGE_MARGINS.left, 20, PAGE_MARGINS.right, 0],
    }),
    pageBreakBefore: keepSectionsWhole(PAGE_HEIGHTS[size]),
  };
}

// The fonts of the notes PDF: Nunito Sans Regular and Bold, as the Latin face "NunitoSans" and
// one face per further script it is cut for (Latin Extended, Cyrillic, Vietnamese), so a name
// such as "Łukasz", "Дмитрий" or "Nguyễn" prints in the same type instead of empty boxes.
//
//   pdfMake.addVirtualFileSystem(fontFiles());  pdfMake.setFonts(fontFamilies());
//   { text: inScriptFonts("Łukasz said yes") }  // runs outside Latin get their face's family
//
// Characters no face covers (CJK, emoji) stay in "NunitoSans".
import cyrillicExtBold from "@fontsource/nunito-sans/files/nunito-sans-cyrillic-ext-700-normal.woff?inline";
import cyrillicExtRegular from "@fontsource/nunito-sans/files/nunito-sans-cyrillic-ext-400-normal.woff?inline";
import cyrillicBold from "@fontsource/nunito-sans/files/nunito-sans-cyrillic-700-normal.woff?inline";
import cyrillicRegular from "@fontsource/nunito-sans/files/nunito-sans-cyrillic-400-normal.woff?inline";
import latinExtBold from "@fontsource/nunito-sans/files/nunito-sans-latin-ext-700-normal.woff?inline";
import latinExtRegular from "@fontsource/nunito-sans/files/nunito-sans-latin-ext-400-normal.woff?inline";
import latinBold from "@fontsource/nunito-sans/files/nunito-sans-latin-700-normal.woff?inline";
import latinRegular from "@fontsource/nunito-sans/files/nunito-sans-latin-400-normal.woff?inline";
import vietnameseBold from "@fontsource/nunito-sans/files/nunito-sans-vietnamese-700-normal.woff?inline";
import vietnameseRegular from "@fontsource/nunito-sans/files/nunito-sans-vietnamese-400-normal.woff?inline";
import type { TFontDictionary } from "pdfmake/interfaces";

export const BASE_FAMILY = "NunitoSans";

interface Face {
  family: string;
  regular: string;
  bold: string;
  /** Code point ranges, inclusive, as the face's cut lists them. */
  ranges: Array<[number, number]>;
}

const ranges = (list: string): Array<[number, number]> =>
  list.split(",").map((part) => {
    const [from, to] = part.replace("U+", "").split("-");
    return [parseInt(from!, 16), parseInt(to ?? from!, 16)];
  });

// In the order a character is looked up; Latin first, so shared punctuation stays in it.
const faces: Face[] = [
  {
    family: BASE_FAMILY,
    regular: latinRegular,
    bold: latinBold,
    ranges: ranges("U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD"),
  },
  {
    family: "NunitoSansLatinExt",
    regular: latinExtRegular,
    bold: latinExtBold,
    ranges: ranges("U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+1D00-1DBF,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,U+A720-A7FF"),
  },
  {
    family: "NunitoSansCyrillic",
    regular: cyrillicRegular,
    bold: cyrillicBold,
    ranges: ranges("U+0400-045F,U+0490-0491,U+04B0-04B1,U+2116"),
  },
  {
    family: "NunitoSansCyrillicExt",
    regular: cyrillicExtRegular,
    bold: cyrillicExtBold,
    ranges: ranges("U+0460-052F,U+1C80-1C8A,U+20B4,U+2DE0-2DFF,U+A640-A69F,U+FE2E-FE2F"),
  },
  {
    family: "NunitoSansVietnamese",
    regular: vietnameseRegular,
    bold: vietnameseBold,
    ranges: ranges("U+0102-0103,U+0110-0111,U+0128-0129,U+0168-0169,U+01A0-01A1,U+01AF-01B0,U+1EA0-1EF9,U+20AB"),
  },
];

const fileName = (face: Face, weight: "Regular" | "Bold") => `${face.family}-${weight}.woff`;

/** The font files for pdfmake's virtual file system, by name, in base64. */
export function fontFiles(): Record<string, string> {
  const base64 = (dataUrl: string) => dataUrl.slice(dataUrl.indexOf(",") + 1);
  return Object.fromEntries(
    faces.flatMap((face) => [
      [fileName(face, "Regular"), base64(face.regular)],
      [fileName(face, "Bold"), base64(face.bold)],
    ]),
  );
}

/** Every face as a pdfmake family; italic uses Regular, bold italic uses Bold. */
export function fontFamilies(): TFontDictionary {
  return Object.fromEntries(
    faces.map((face) => [
      face.family,
      {
        normal: fileName(face, "Regular"),
        bold: fileName(face, "Bold"),
        italics: fileName(face, "Regular"),
        bolditalics: fileName(face, "Bold"),
      },
    ]),
  );
}

function familyOf(codePoint: number, current: string): string {
  // Combining marks belong to the letter before them.
  if (codePoint >= 0x300 && codePoint <= 0x36f) return current;
  return faces.find((face) => face.ranges.some(([from, to]) => codePoint >= from && codePoint <= to))?.family ?? BASE_FAMILY;
}

// Latin-1 and general punctuation: the common case, left as it is.
const LATIN_ONLY = /^[\t\n\r\u0020-\u00ff\u2000-\u206f\u20ac\u2122]*$/;

/** The text as is when Latin covers it, else runs with the family of each script's face. */
export function inScriptFonts(text: string): string | Array<{ text: string; font?: string }> {
  if (LATIN_ONLY.test(text)) return text;
  const runs: Array<{ text: string; family: string }> = [];
  for (const ch of text) {
    const last = runs[runs.length - 1];
    const family = familyOf(ch.codePointAt(0)!, last?.family ?? BASE_FAMILY);
    if (last && last.family === family) last.text += ch;
    else runs.push({ text: ch, family });
  }
  return runs.map((run) => (run.family === BASE_FAMILY ? { text: run.text } : { text: run.text, font: run.family }));
}

/**
 * Gives every text of a pdfmake content tree the families its scripts need, in place: a string
 * `text` becomes runs, and the strings inside a `text` list become such runs too.
 */
export function applyScriptFonts<T>(content: T): T {
  const visit = (node: unknown): void => {
    if (Array.isArray(node)) {
      node.forEach(visit);
      return;
    }
    if (node === null || typeof node !== "object") return;
    const record = node as Record<string, unknown>;
    for (const [key, value] of Object.entries(record)) {
      if (key === "canvas" || key === "image") continue;
      if (key === "text" && typeof value === "string") {
        record.text = inScriptFonts(value);
      } else if (key === "text" && Array.isArray(value)) {
        record.text = value.map((part) => {
          if (typeof part !== "string") return part;
          const runs = inScriptFonts(part);
          return typeof runs === "string" ? runs : { text: runs };
        });
        (record.text as unknown[]).forEach(visit);
      } else {
        visit(value);
      }
    }
  };
  visit(content);
  return content;
}

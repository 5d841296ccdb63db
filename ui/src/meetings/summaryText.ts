// AI-written summary text as plain words: speaker tokens ("{s2}") become the speaker's name, bold
// runs lose their markers and line citations ("[12]", "[3, 4]") are taken out and returned apart.
import { speakerName } from "./meetingText";
import type { MeetingDetail } from "./types";

const CITATION = /\s*\[(\d+(?:\s*,\s*\d+)*)\]/g;
const TOKEN = /\{(s\d+)\}/g;

/** The plain text and the turn indexes it cites, in order, without repeats. */
export function plainSummaryText(meeting: Pick<MeetingDetail, "speakers">, text: string): { text: string; cites: number[] } {
  const cites: number[] = [];
  const withoutCites = text.replace(CITATION, (_m, list: string) => {
    for (const n of list.split(",")) {
      const index = Number(n.trim());
      if (!cites.includes(index)) cites.push(index);
    }
    return "";
  });
  const plain = withoutCites
    .replace(TOKEN, (_m, id: string) => speakerName(meeting, id))
    .replace(/\*\*(.+?)\*\*/g, "$1")
    .replace(/ +([.,;:!?])/g, "$1")
    .replace(/ {2,}/g, " ")
    .trim();
  return { text: plain, cites };
}

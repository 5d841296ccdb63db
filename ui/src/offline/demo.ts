// What the Zoviririz page shows of each quality option: the line under its slider stop, what it
// types for the same spoken sentence, and which abilities it brings.
import type { PipelineId } from "./pipelines";

export const SPOKEN = "um call tsavrenne when i land at six, uh, no actually seven";

/** A piece of typed text; a wrong piece is marked as such. */
export type TypedPiece = { text: string; wrong?: boolean };

export const DEMO: Record<PipelineId, { meaning: string; typed: TypedPiece[] }> = {
  "essential-quick": {
    meaning: "Fastest. May miss unusual names.",
    typed: [{ text: "Um, call " }, { text: "Chavren", wrong: true }, { text: " when I land at six, uh, no actually seven." }],
  },
  "essential-clear": { meaning: "Gets names right.", typed: [{ text: "Um, call Tsavrenne when I land at six, uh, no actually seven." }] },
  "essential-natural": { meaning: "Also takes out the ums.", typed: [{ text: "Call Tsavrenne when I land at six, no actually seven." }] },
  "enhanced-polished": { meaning: "Also fixes it when you change your mind.", typed: [{ text: "Call Tsavrenne when I land at seven." }] },
};

export const typedText = (pieces: readonly TypedPiece[]) => pieces.map((p) => p.text).join("");

export const ABILITIES: ReadonlyArray<{ label: string; from: PipelineId }> = [
  { label: "Spells names right, like Tsavrenne", from: "essential-clear" },
  { label: "Takes out “um” and “uh”", from: "essential-natural" },
  { label: "Translation and Cues still work", from: "essential-natural" },
  { label: "Fixes “six, no seven” to just “seven”", from: "enhanced-polished" },
];

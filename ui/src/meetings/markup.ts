// The small inline language the AI writes meeting summaries and answers in: speaker tokens
// ("{s2}"), line citations ("[12]", "[3, 7]": indexes into the meeting's turns) and bold runs
// ("**…**"). Everything else is text.
//
//   parseMarkup("We agreed [3]. Next steps")
//     // [{kind:"text", text:"We agreed."}, {kind:"citation", turns:[3]}, {kind:"text", text:" Next steps"}]
//   plainMarkup("{s1} said **yes** [4].", nameOf)   // "Ana said yes."
//
// A citation takes the punctuation that follows it in front of it, so its chip follows the full
// stop. Tokens inside a bold run are not read. Pure functions; no bound on the text beyond its length.

export type MarkupPiece =
  | { kind: "text"; text: string }
  | { kind: "speaker"; id: string }
  | { kind: "citation"; turns: number[] }
  | { kind: "bold"; text: string };

const SPEAKER = /^\{(s\d{1,3})\}/;
const CITATION = /^\[(\d+(?:[ \t]*,[ \t]*\d+)*)\]/;
const BOLD = /^\*\*([^*]+)\*\*/;
const PUNCTUATION = /^[.,;:!?]+/;

function scan(text: string): MarkupPiece[] {
  const pieces: MarkupPiece[] = [];
  let plain = "";
  const flush = () => {
    if (plain !== "") pieces.push({ kind: "text", text: plain });
    plain = "";
  };
  let i = 0;
  while (i < text.length) {
    const rest = text.slice(i);
    const c = text[i];
    const token =
      c === "{" ? SPEAKER.exec(rest) : c === "[" ? CITATION.exec(rest) : c === "*" ? BOLD.exec(rest) : null;
    if (!token) {
      plain += c;
      i += 1;
      continue;
    }
    flush();
    if (c === "{") pieces.push({ kind: "speaker", id: token[1]! });
    else if (c === "[") pieces.push({ kind: "citation", turns: token[1]!.split(",").map((n) => Number(n.trim())) });
    else pieces.push({ kind: "bold", text: token[1]! });
    i += token[0].length;
  }
  flush();
  return pieces;
}

/** The pieces of a markup text, with each citation's following punctuation moved in front of it. */
export function parseMarkup(text: string): MarkupPiece[] {
  const pieces = scan(text);
  for (let i = 0; i < pieces.length; i++) {
    if (pieces[i]!.kind !== "citation") continue;
    const next = pieces[i + 1];
    let run = "";
    if (next?.kind === "text") {
      run = PUNCTUATION.exec(next.text)?.[0] ?? "";
      next.text = next.text.slice(run.length);
    }
    const previous = pieces[i - 1];
    if (previous?.kind === "text") {
      previous.text = previous.text.trimEnd() + run;
    } else if (run !== "") {
      pieces.splice(i, 0, { kind: "text", text: run });
      i += 1;
    }
  }
  return pieces.filter((p) => p.kind !== "text" || p.text !== "");
}

/** The turns a markup text cites inline, in the order first cited. */
export function citedTurns(text: string): number[] {
  const out: number[] = [];
  for (const piece of scan(text)) {
    if (piece.kind === "citation") for (const turn of piece.turns) if (!out.includes(turn)) out.push(turn);
  }
  return out;
}

/**
 * The references listed beside a text that the text does not already cite inline, each once: a
 * turn cited in the sentence and listed again would show its time twice.
 */
export function extraRefs(text: string, refs: readonly number[]): number[] {
  const cited = citedTurns(text);
  return refs.filter((turn, i) => !cited.includes(turn) && refs.indexOf(turn) === i);
}

/**
 * The markup as plain text: speakers by name, bold runs bare, citations dropped; spaces before
 * punctuation removed, runs of spaces made one, the ends trimmed.
 */
export function plainMarkup(text: string, speakerName: (id: string) => string): string {
  const joined = parseMarkup(text)
    .map((p) => (p.kind === "text" || p.kind === "bold" ? p.text : p.kind === "speaker" ? speakerName(p.id) : ""))
    .join("");
  return joined.replace(/ +(?=[.,;:!?])/g, "").replace(/ {2,}/g, " ").trim();
}

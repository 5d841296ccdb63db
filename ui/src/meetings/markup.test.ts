import { describe, expect, it } from "vitest";
import { citedTurns, extraRefs, parseMarkup, plainMarkup, type MarkupPiece } from "./markup";

const text = (t: string): MarkupPiece => ({ kind: "text", text: t });
const cite = (...turns: number[]): MarkupPiece => ({ kind: "citation", turns });
const speaker = (id: string): MarkupPiece => ({ kind: "speaker", id });
const bold = (t: string): MarkupPiece => ({ kind: "bold", text: t });

describe("parsing summary markup", () => {
  it.each<[string, MarkupPiece[]]>([
    ["{s2} said yes [4].", [speaker("s2"), text(" said yes."), cite(4)]],
    ["Budget agreed [1, 5]", [text("Budget agreed"), cite(1, 5)]],
    ["[1,5] [1 ,  5]", [cite(1, 5), cite(1, 5)]],
    ["[1,, 5]", [text("[1,, 5]")]],
    ["[x]", [text("[x]")]],
    ["[] [1,] [,1] [-1] [1.5]", [text("[] [1,] [,1] [-1] [1.5]")]],
    ["**{s1} agreed**", [bold("{s1} agreed")]],
    ["{s1234}", [text("{s1234}")]],
    ["{s} {S1} {s12a} {s999}", [text("{s} {S1} {s12a} "), speaker("s999")]],
    ["done [3] [4].", [text("done"), cite(3), text("."), cite(4)]],
    ["{s1} [2]: next", [speaker("s1"), text(":"), cite(2), text(" next")]],
    ["[2]... end", [text("..."), cite(2), text(" end")]],
    ["a [1] **b** [2]", [text("a"), cite(1), text(" "), bold("b"), cite(2)]],
    ["a   [1]", [text("a"), cite(1)]],
    ["**a*b** x", [text("**a*b** x")]],
    ["***x** y", [text("*"), bold("x"), text(" y")]],
    ["[007]", [cite(7)]],
  ])("%j", (input, pieces) => {
    expect(parseMarkup(input)).toEqual(pieces);
  });

  it("reads as plain text with speakers by name and citations dropped", () => {
    expect(plainMarkup("{s1} said **yes** [4] . Then [5] , {s9} left  early.", (id) => (id === "s1" ? "Ana" : "Bo"))).toBe(
      "Ana said yes. Then, Bo left early.",
    );
  });
});

describe("citations beside a text", () => {
  it.each<[string, number[], number[], number[]]>([
    ["The build is green [2].", [2], [2], []],
    ["Docs [3] and [1, 3]", [3, 1, 4], [3, 1], [4]],
    ["No citation", [5, 5, 0], [], [5, 0]],
    ["**bold [2]** is not read [x]", [2], [], [2]],
  ])("%j with refs %j", (text, refs, cited, extra) => {
    expect(citedTurns(text)).toEqual(cited);
    expect(extraRefs(text, refs)).toEqual(extra);
  });
});

import { describe, expect, it } from "vitest";
import { answerSources, avatarOf, menuOpensAbove, siteName } from "./sources";

const REDIRECT = "vertexaisearch.cloud.google.com";
const redirect = (n: number) => `https://${REDIRECT}/grounding-api-redirect/${"A".repeat(n)}`;

describe("the sources of an answer", () => {
  it("merges redirect links by the site their title names, and other citations by address", () => {
    const citations = [
      ...Array.from({ length: 10 }, (_, i) => ({ url: redirect(i + 1), title: i % 2 ? "www.Reuters.com" : "reuters.com" })),
      { url: redirect(20), title: "Latest markets news" },
      { url: "https://www.example.com/news/markets/", title: "Markets" },
      { url: "https://www.example.com/news/markets/", title: "Markets again" },
      { url: "javascript:alert(1)", title: "never" },
      "https://plain.test/a",
    ];
    const sources = answerSources(citations, "https://ignored.test", REDIRECT);
    expect(sources.map((s) => [s.label, s.address])).toEqual([
      ["reuters.com", null],
      [REDIRECT, null],
      ["Markets", "example.com/news/markets"],
      ["plain.test", "plain.test/a"],
    ]);
  });

  it("shows a lone source address by its host and short address, cut to 47 characters past 48", () => {
    const [one] = answerSources([], `https://www.site.test/${"p".repeat(60)}/`, REDIRECT);
    expect(one.label).toBe("site.test");
    expect(one.address).toBe(`site.test/${"p".repeat(37)}…`);
    expect(answerSources([], "https://site.test/" + "q".repeat(30), REDIRECT)[0].address).toBe("site.test/" + "q".repeat(30));
    expect(answerSources([], null, REDIRECT)).toEqual([]);
  });

  it.each([
    ["www.bbc.co.uk", "bbc"],
    ["news.example.com", "example"],
    ["example.com", "example"],
    ["shop.example.com.au", "example"],
    ["a.b.example.info", "example"],
    ["localhost", "localhost"],
  ])("the site name of %s is %s", (host, name) => {
    expect(siteName(host)).toBe(name);
  });

  it("draws each site's avatar with its first letter and a colour from a hash of its name", () => {
    expect(avatarOf("www.bbc.co.uk")).toEqual({ letter: "B", colour: "#B59CFF" });
    // "example" hashes to 2971996522 (past 2^31: the hash stays unsigned), index 4.
    expect(avatarOf("news.example.com")).toEqual({ letter: "E", colour: "#FF8A8A" });
    expect(avatarOf("reuters.com")).toEqual({ letter: "R", colour: avatarOf("news.reuters.com").colour });
    // h = h × 31 + code as an unsigned 32-bit number: "a" is 97, 97 mod 6 = 1.
    expect(avatarOf("a.test").colour).toBe("#B59CFF");
  });

  it("opens the menu above the pill only with room for every row", () => {
    expect(menuOpensAbove(400, 3)).toBe(true);
    expect(menuOpensAbove(52 * 3 + 28, 3)).toBe(false);
    expect(menuOpensAbove(52 * 3 + 29, 3)).toBe(true);
  });
});

import { describe, expect, it } from "vitest";
import { PEOPLE_SHOWN, shownPeople } from "./people";

const speakers = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `s${i + 1}` }));
const ids = (list: { id: string }[]) => list.map((s) => s.id);

describe("the people the strip shows", () => {
  it("shows everyone while they fit, and when expanded", () => {
    for (const n of [0, 1, PEOPLE_SHOWN, PEOPLE_SHOWN + 1]) {
      expect(shownPeople(speakers(n), new Map(), false)).toEqual({ shown: speakers(n), more: 0 });
    }
    expect(shownPeople(speakers(70), new Map(), true)).toEqual({ shown: speakers(70), more: 0 });
  });

  it("shows those who talked most, in the record's order, and counts the rest", () => {
    const shares = new Map([
      ["s70", 0.3],
      ["s9", 0.2],
      ["s2", 0.2],
      ["s40", 0.1],
    ]);
    const { shown, more } = shownPeople(speakers(70), shares, false);
    // Ties and silent speakers keep the record's order.
    expect(ids(shown)).toEqual(["s1", "s2", "s3", "s9", "s40", "s70"]);
    expect(more).toBe(64);
    expect(shownPeople(speakers(PEOPLE_SHOWN + 2), new Map(), false).more).toBe(2);
  });
});

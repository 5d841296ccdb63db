// The layering check on small planted trees, and on the real one.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { checkLayers, folderCycleFigures } from "./check-layers.mjs";

const SRC = path.resolve(import.meta.dirname, "../src");
const FLOORS = "shared: bridge kit\nshell: shell\ntests: testing\n";

const trees: string[] = [];
afterEach(() => {
  for (const dir of trees.splice(0)) fs.rmSync(dir, { recursive: true, force: true });
});

/** A src/ folder holding these files (path -> text); every file also gets an export so imports resolve. */
function tree(files: Record<string, string>): string {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "layers-"));
  trees.push(dir);
  for (const [file, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, file)), { recursive: true });
    fs.writeFileSync(path.join(dir, file), `${text}\nexport const x = 1;\n`);
  }
  return dir;
}

describe("the layering check", () => {
  it("passes the front end as it is, with no folder in a cycle", () => {
    expect(checkLayers(SRC, fs.readFileSync(path.join(SRC, "layers.txt"), "utf8"))).toEqual([]);
    expect(folderCycleFigures(SRC)).toMatchObject({ inCycle: 0, twoWayPairs: 0 });
  });

  it("passes a tree that keeps its floors", () => {
    const src = tree({
      "main.tsx": 'import "./shell/Router";',
      "shell/Router.tsx": 'import "../home/HostedHomePage";\nimport "../notes/HostedNotesPage";',
      "home/HostedHomePage.tsx": 'import "../kit";\nimport type { x } from "../notes/notes";',
      "notes/HostedNotesPage.tsx": 'import "./notes";\nimport "../bridge/client";',
      "notes/notes.ts": 'import { x } from "../bridge/client";',
      "kit/index.ts": 'export * from "../bridge/client";',
      "bridge/client.ts": "",
      "testing/dom.ts": 'import "../notes/notes";',
      "notes/notes.test.ts": 'import "../testing/dom";\nimport "../shell/Router";',
    });
    expect(checkLayers(src, `${FLOORS}home -> notes/notes: Home shows the notes\n`)).toEqual([]);
  });

  it.each([
    [
      "a cycle between two features, each port listed",
      { "home/a.ts": 'import "../notes/b";', "notes/b.ts": 'import "../home/a";' },
      "home -> notes/b: one way\nnotes -> home/a: and back\n",
      /the folders form an import cycle: home -> notes -> home\n {2}home -> notes \(home\/a\.ts:1\)\n {2}notes -> home \(notes\/b\.ts:1\)/,
    ],
    [
      "a cycle on the shared floor, through a type-only import",
      { "bridge/a.ts": 'import "../kit/b";', "kit/b.ts": 'import type { x } from "../bridge/c";', "bridge/c.ts": "" },
      "",
      /the folders form an import cycle: bridge -> kit -> bridge/,
    ],
    [
      "the shared floor importing a feature",
      { "kit/a.ts": 'import "../home/b";', "home/b.ts": "" },
      "",
      /kit\/a\.ts:1: imports home\/b: the shared floor imports no feature/,
    ],
    [
      "a feature importing another's file that no line lists",
      { "home/a.ts": 'import "../notes/useNotes";', "notes/useNotes.ts": "", "notes/notes.ts": "" },
      "home -> notes/notes: only this one\n",
      /home\/a\.ts:1: imports notes\/useNotes: another feature's file/,
    ],
    [
      "a dynamic import of another feature",
      { "home/a.ts": 'const later = () => import("../notes/b");', "notes/b.ts": "" },
      "",
      /home\/a\.ts:1: imports notes\/b: another feature's file/,
    ],
    [
      "a feature importing the shell",
      { "home/a.ts": 'import "../shell/frame/pages";', "shell/frame/pages.ts": "" },
      "",
      /home\/a\.ts:1: imports shell\/frame\/pages: nothing below the shell imports it/,
    ],
    [
      "product code importing the test kit",
      { "home/a.ts": 'import "../testing/dom";', "testing/dom.ts": "" },
      "",
      /home\/a\.ts:1: imports testing\/dom: only tests use the test kit/,
    ],
    [
      "a port that is a page",
      { "home/a.ts": 'import "../notes/NotesPage";', "notes/NotesPage.tsx": "" },
      "home -> notes/NotesPage: the shell's job\n",
      /notes\/NotesPage is a page; only the shell composes pages/,
    ],
    [
      "a port nothing uses",
      { "home/a.ts": "", "notes/b.ts": "" },
      "home -> notes/b: left over\n",
      /no file of home\/ imports notes\/b; remove the line/,
    ],
    [
      "a line the check cannot read",
      { "home/a.ts": "" },
      "home uses notes\n",
      /layers\.txt:4: neither a floor/,
    ],
  ])("fails on %s", (_case, files, ports, problem) => {
    const problems = checkLayers(tree(files), FLOORS + ports);
    expect(problems.join("\n")).toMatch(problem);
  });
});

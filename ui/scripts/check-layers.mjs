// The import layering of the front end (ui/src), as src/layers.txt declares it:
//
//   shared floor  <-  features  <-  shell  <-  main.tsx
//
// A folder of the shared floor imports only shared folders; a feature imports the shared floor and,
// from another feature, only the files ("ports") a line of layers.txt names; the shell is imported by
// main.tsx alone; the test kit (testing/) by tests alone. Whatever the lines say, the folders must not
// form an import cycle. Tests (*.test.ts, *.test.tsx) stand outside the layering.
//
//   node scripts/check-layers.mjs [src folder]     prints every offence, fails when there is one
//
// Imports are read with TypeScript's own scanner: static and dynamic imports, re-exports, type-only
// imports and style sheets alike.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const SOURCE = /\.(ts|tsx)$/;
const TEST = /\.test\.(ts|tsx)$/;
/** A page's module, which only the shell composes: never a port. */
const PAGE = /(^|\/)(Hosted)?[A-Z][A-Za-z]*Page$/;

/**
 * Reads layers.txt: the floors ("shared: a b c", "shell: x", "tests: y") and the ports
 * ("from -> folder/file: reason"). Unreadable lines are problems.
 */
export function readLayers(text) {
  const layers = { shared: new Set(), shell: new Set(), tests: new Set(), ports: [], problems: [] };
  text.split("\n").forEach((raw, index) => {
    const line = raw.replace(/#.*$/, "").trim();
    if (!line) return;
    const where = `layers.txt:${index + 1}`;
    const floor = /^(shared|shell|tests):((?:\s+[a-z]+)+)$/.exec(line);
    if (floor) {
      for (const folder of floor[2].trim().split(/\s+/)) layers[floor[1]].add(folder);
      return;
    }
    const port = /^([a-z]+)\s*->\s*([a-z]+(?:\/[\w.-]+)+)\s*:\s*\S/.exec(line);
    if (port) {
      layers.ports.push({ from: port[1], port: port[2], where });
      return;
    }
    layers.problems.push(`${where}: neither a floor ("shared: a b") nor a port ("from -> folder/file: reason"): ${raw.trim()}`);
  });
  return layers;
}

function sourceFiles(dir, rel = "") {
  const out = [];
  for (const entry of fs.readdirSync(path.join(dir, rel), { withFileTypes: true })) {
    const child = rel ? `${rel}/${entry.name}` : entry.name;
    if (entry.isDirectory()) out.push(...sourceFiles(dir, child));
    else if (SOURCE.test(entry.name) && !entry.name.endsWith(".d.ts")) out.push(child);
  }
  return out;
}

/** The file a relative specifier names, as a path inside src (no ".ts"/".tsx", an index as its folder); null outside src. */
function resolve(src, fromFile, specifier) {
  const bare = specifier.replace(/\?.*$/, "");
  const joined = path.posix.normalize(path.posix.join(path.posix.dirname(fromFile), bare));
  if (joined.startsWith("..")) return null;
  const exists = (rel) => fs.existsSync(path.join(src, rel)) && fs.statSync(path.join(src, rel)).isFile();
  for (const candidate of [joined, `${joined}.ts`, `${joined}.tsx`, `${joined}/index.ts`, `${joined}/index.tsx`]) {
    if (exists(candidate)) return portName(candidate);
  }
  return portName(joined);
}

/** "history/recent.ts" -> "history/recent"; "kit/index.tsx" -> "kit"; style sheets keep their extension. */
function portName(rel) {
  return rel.replace(/\.(ts|tsx)$/, "").replace(/\/index$/, "");
}

/** The folder of src/ a path lies in (a folder's own index: that folder); null for the files beside the folders. */
function folderIn(src) {
  return (rel) => {
    const first = rel.split("/")[0];
    return rel.includes("/") || fs.statSync(path.join(src, first), { throwIfNoEntry: false })?.isDirectory() ? first : null;
  };
}

/** Every relative import of every product file: { file, line, target }. */
export function importsOf(src) {
  const out = [];
  for (const file of sourceFiles(src)) {
    if (TEST.test(file)) continue;
    const text = fs.readFileSync(path.join(src, file), "utf8");
    const { importedFiles } = ts.preProcessFile(text, true, true);
    for (const { fileName, pos } of importedFiles) {
      if (!fileName.startsWith(".")) continue;
      const target = resolve(src, file, fileName);
      if (target === null) continue;
      const line = text.slice(0, pos).split("\n").length;
      out.push({ file, line, target });
    }
  }
  return out;
}

/** The strongly connected groups of more than one folder, each as one cycle through all of them. */
function cycles(edges) {
  const index = new Map(), low = new Map(), stack = [], onStack = new Set(), groups = [];
  let next = 0;
  const visit = (v) => {
    index.set(v, next);
    low.set(v, next++);
    stack.push(v);
    onStack.add(v);
    for (const w of [...(edges.get(v) ?? [])].sort()) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
    }
    if (low.get(v) !== index.get(v)) return;
    const group = [];
    let w;
    do {
      w = stack.pop();
      onStack.delete(w);
      group.push(w);
    } while (w !== v);
    if (group.length > 1) groups.push(group);
  };
  for (const v of [...edges.keys()].sort()) if (!index.has(v)) visit(v);
  // A closed walk through the group: from its first folder, the shortest way to each next one.
  return groups.map((group) => {
    const members = new Set(group);
    const shortest = (from, to) => {
      const before = new Map([[from, null]]);
      const queue = [from];
      while (queue.length) {
        const v = queue.shift();
        for (const w of [...(edges.get(v) ?? [])].sort()) {
          if (!members.has(w) || before.has(w)) continue;
          before.set(w, v);
          if (w === to) {
            const way = [w];
            for (let u = v; u !== from; u = before.get(u)) way.unshift(u);
            return way;
          }
          queue.push(w);
        }
      }
      return [to];
    };
    const start = [...group].sort()[0];
    const walk = [start];
    const unseen = new Set(group.filter((g) => g !== start));
    while (unseen.size) {
      const target = [...unseen].sort()[0];
      for (const step of shortest(walk[walk.length - 1], target)) {
        walk.push(step);
        unseen.delete(step);
      }
    }
    walk.push(...shortest(walk[walk.length - 1], start));
    return walk;
  });
}

/** Every offence of the tree under `src` against `layersText`, as lines of text; none when it keeps its floors. */
export function checkLayers(src, layersText) {
  const layers = readLayers(layersText);
  const folderOf = folderIn(src);
  const problems = [...layers.problems];
  const folders = fs.readdirSync(src, { withFileTypes: true }).filter((e) => e.isDirectory()).map((e) => e.name);
  const known = new Set(folders);
  for (const floor of ["shared", "shell", "tests"]) {
    for (const folder of layers[floor]) if (!known.has(folder)) problems.push(`layers.txt: ${floor} names ${folder}/, which src/ does not have`);
  }
  const floorOf = (folder) =>
    folder === null ? "entry" : layers.shared.has(folder) ? "shared" : layers.shell.has(folder) ? "shell" : layers.tests.has(folder) ? "tests" : "feature";

  const ports = new Map();
  for (const { from, port, where } of layers.ports) {
    const to = folderOf(port);
    const target = [port, `${port}.ts`, `${port}.tsx`].find((p) => fs.existsSync(path.join(src, p)));
    if (floorOf(from) !== "feature" || !known.has(from)) problems.push(`${where}: ${from}/ is not a feature; ports join features only`);
    else if (to === from || floorOf(to) !== "feature") problems.push(`${where}: ${port} is not in another feature`);
    else if (!target) problems.push(`${where}: ${port} names no file of src/`);
    else if (PAGE.test(port)) problems.push(`${where}: ${port} is a page; only the shell composes pages`);
    ports.set(`${from} -> ${port}`, { from, port, where, used: false });
  }

  const edges = new Map();
  const example = new Map();
  for (const { file, line, target } of importsOf(src)) {
    const from = folderOf(file);
    const to = folderOf(target);
    if (from === to) continue;
    const at = `${file}:${line}: imports ${target}`;
    const [fromFloor, toFloor] = [floorOf(from), floorOf(to)];
    if (toFloor === "tests" && fromFloor !== "tests") problems.push(`${at}: only tests use the test kit`);
    else if (toFloor === "entry") problems.push(`${at}: only main.tsx takes the files beside the folders`);
    else if (toFloor === "shell" && fromFloor !== "entry" && fromFloor !== "tests") problems.push(`${at}: nothing below the shell imports it`);
    else if (fromFloor === "shared" && toFloor !== "shared") problems.push(`${at}: the shared floor imports no ${toFloor}`);
    else if (fromFloor === "feature" && toFloor === "feature") {
      const port = ports.get(`${from} -> ${target}`);
      if (port) port.used = true;
      else problems.push(`${at}: another feature's file; list it in layers.txt as "${from} -> ${target}: <why>" or move it down to the shared floor`);
    }
    if (from === null || to === null || fromFloor === "tests") continue;
    if (!edges.has(from)) edges.set(from, new Set());
    edges.get(from).add(to);
    if (!example.has(`${from}>${to}`)) example.set(`${from}>${to}`, `${file}:${line}`);
  }
  for (const { from, port, where, used } of ports.values()) {
    if (!used) problems.push(`${where}: no file of ${from}/ imports ${port}; remove the line`);
  }

  for (const walk of cycles(edges)) {
    const steps = walk.slice(1).map((to, i) => `${walk[i]} -> ${to} (${example.get(`${walk[i]}>${to}`)})`);
    problems.push(`the folders form an import cycle: ${walk.join(" -> ")}\n  ${steps.join("\n  ")}`);
  }
  return problems;
}

/** The folder graph's figures: folders, those in a cycle, and pairs that import each other. */
export function folderCycleFigures(src) {
  const folderOf = folderIn(src);
  const edges = new Map();
  for (const { file, target } of importsOf(src)) {
    const [from, to] = [folderOf(file), folderOf(target)];
    if (from === null || to === null || from === to) continue;
    if (!edges.has(from)) edges.set(from, new Set());
    edges.get(from).add(to);
  }
  const inCycle = new Set(cycles(edges).flat());
  let pairs = 0;
  for (const [a, tos] of edges) for (const b of tos) if (a < b && edges.get(b)?.has(a)) pairs++;
  const folders = fs.readdirSync(src, { withFileTypes: true }).filter((e) => e.isDirectory()).length;
  return { folders, inCycle: inCycle.size, twoWayPairs: pairs };
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const src = path.resolve(process.argv[2] ?? path.join(path.dirname(fileURLToPath(import.meta.url)), "../src"));
  const problems = checkLayers(src, fs.readFileSync(path.join(src, "layers.txt"), "utf8"));
  const { folders, inCycle, twoWayPairs } = folderCycleFigures(src);
  const pairs = `${twoWayPairs} ${twoWayPairs === 1 ? "pair" : "pairs"}`;
  console.log(`layers: ${folders} folders, ${inCycle} of them in an import cycle, ${pairs} of folders importing each other`);
  for (const problem of problems) console.error(problem);
  if (problems.length) {
    console.error(`${problems.length} problem(s) with the front end's floors (ui/src/layers.txt).`);
    process.exit(1);
  }
}

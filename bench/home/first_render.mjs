// Home's first render time in Chromium with 120 days × 30 applications of cached analytics.
//
//   node bench/home/first_render.mjs        (after `npm ci` in ui/)
//
// Builds this folder's page with the front end's Vite, serves it on loopback and loads it in Debian's
// Chromium (CHROMIUM_PATH, default /usr/bin/chromium) a few times in fresh pages, each traced.
// Figures (medians), printed last as `figure <name> <value> <unit>`:
//   home_first_render_ms              in a running window: from the start of Home's render to the
//                                     end of the first frame's work on the page's thread (render,
//                                     commit, style, layout, paint)
//   home_complete_render_ms           the same start to the end of the first frame holding every
//                                     widget's contents (Home draws its header and cards first and
//                                     fills the cards in a background render)
//   home_first_frame_presented_ms     the same start to the browser presenting that frame (here the
//                                     headless browser rasters in software, on its own threads)
//   home_first_render_fresh_page_ms   the first figure in a page that had drawn nothing before, so
//                                     the page's first script and the browser finding its fonts count
//   bare_page_render_ms               reference: a page drawing one line of text the same way
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { cpus, loadavg } from "node:os";
import { createRequire } from "node:module";
import { extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const uiDir = resolve(here, "../../ui");
const require = createRequire(join(uiDir, "package.json"));
const { build } = await import(require.resolve("vite"));
const react = (await import(require.resolve("@vitejs/plugin-react"))).default;
const { chromium } = require("playwright-core");

const outDir = join(process.env.TMPDIR || "/tmp", "sorvane-home-bench");
await build({
  root: here,
  logLevel: "warn",
  plugins: [react()],
  resolve: {
    alias: {
      react: join(uiDir, "node_modules/react"),
      "react-dom": join(uiDir, "node_modules/react-dom"),
      "@fontsource-variable/inter": join(uiDir, "node_modules/@fontsource-variable/inter"),
    },
  },
  build: { outDir, emptyOutDir: true },
});

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2" };
const server = createServer(async (req, res) => {
  try {
    const asked = decodeURIComponent(req.url.split("?")[0]);
    const path = join(outDir, asked === "/" ? "index.html" : asked);
    const body = await readFile(path);
    res.writeHead(200, { "content-type": types[extname(path)] ?? "application/octet-stream" });
    res.end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const url = `http://127.0.0.1:${server.address().port}/`;

const RUNS = Number(process.env.BENCH_RUNS || 7);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH || "/usr/bin/chromium",
  headless: true,
  args: ["--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
});
/**
 * The page thread's first frame after the commit, read from the trace: the end of the last paint
 * step ("Layerize", else "Paint") that follows the "home-render-committed" mark before the thread
 * goes back to script, in milliseconds from "home-render-start".
 */
function frameDone(traceEvents, after = "home-render-committed") {
  const named = traceEvents.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain" && traceEvents.some((m) => m.name === "home-render-start" && m.pid === e.pid && m.tid === e.tid));
  if (!named) throw new Error("the trace holds no page thread with the marks");
  const own = traceEvents.filter((e) => e.pid === named.pid && e.tid === named.tid).sort((a, b) => a.ts - b.ts);
  const start = own.find((e) => e.name === "home-render-start").ts;
  const committed = own.find((e) => e.name === after)?.ts;
  if (committed === undefined) throw new Error(`no "${after}" mark in the trace`);
  let end;
  let painted = false;
  const steps = { UpdateLayoutTree: 0, Layout: 0 };
  for (const e of own) {
    if (e.ts < committed || e.ph !== "X") continue;
    if (e.name === "Paint" || e.name === "Layerize" || e.name === "PrePaint" || e.name === "Layout" || e.name === "UpdateLayoutTree") {
      end = Math.max(end ?? 0, e.ts + e.dur);
      painted ||= e.name === "Paint" || e.name === "Layerize";
      if (e.name in steps) steps[e.name] += e.dur / 1000;
    } else if (painted && (e.name === "FunctionCall" || e.name === "EvaluateScript" || e.name === "TimerFire" || e.name === "EventDispatch")) {
      break;
    }
  }
  if (end === undefined) throw new Error("no frame after the commit in the trace");
  return { total: (end - start) / 1000, script: (committed - start) / 1000, style: steps.UpdateLayoutTree, layout: steps.Layout };
}

const variants = {
  warm: { query: "?warm", thread: [], parts: [], presented: [], complete: [] },
  fresh: { query: "", thread: [], parts: [], presented: [] },
  bare: { query: "?warm&bare", thread: [], parts: [], presented: [] },
};
try {
  for (let i = 0; i < RUNS; i++) {
    for (const v of Object.values(variants)) {
      const context = await browser.newContext({ viewport: { width: 1340, height: 850 } });
      const page = await context.newPage();
      if (process.env.BENCH_VERBOSE) page.on("console", (m) => console.log(`# ${v.query} ${m.text()}`));
      await browser.startTracing(page, { categories: ["devtools.timeline", "blink.user_timing"] });
      await page.goto(url + v.query);
      await page.waitForFunction(() => window.homeFirstRenderMs !== undefined, undefined, { timeout: 15_000 });
      v.presented.push(await page.evaluate(() => window.homeFirstRenderMs));
      if (v.complete) await page.waitForFunction(() => window.homeContentsShown === true, undefined, { timeout: 15_000 });
      const trace = JSON.parse((await browser.stopTracing()).toString()).traceEvents;
      const frame = frameDone(trace);
      v.thread.push(frame.total);
      v.parts.push(frame);
      if (v.complete) v.complete.push(frameDone(trace, "home-contents-committed").total);
      await context.close();
    }
  }
} finally {
  await browser.close();
  server.close();
}
const median = (times) => [...times].sort((a, b) => a - b)[Math.floor(times.length / 2)];
const runs = (times) => [...times].sort((a, b) => a - b).map((t) => t.toFixed(1)).join(" ");
console.log(`# load average ${loadavg().map((l) => l.toFixed(1)).join(" ")} on ${cpus().length} cores`);
for (const [name, v] of Object.entries(variants)) {
  console.log(`# ${name}: page thread ${runs(v.thread)} ms; presented ${runs(v.presented)} ms${v.complete ? `; complete ${runs(v.complete)} ms` : ""}`);
  const part = (k) => median(v.parts.map((p) => p[k])).toFixed(1);
  console.log(`#   medians: render and commit ${part("script")} ms, style ${part("style")} ms, layout ${part("layout")} ms`);
}
console.log(`figure home_first_render_ms ${median(variants.warm.thread).toFixed(1)} ms`);
console.log(`figure home_complete_render_ms ${median(variants.warm.complete).toFixed(1)} ms`);
console.log(`figure home_first_frame_presented_ms ${median(variants.warm.presented).toFixed(1)} ms`);
console.log(`figure home_first_render_fresh_page_ms ${median(variants.fresh.thread).toFixed(1)} ms`);
console.log(`figure bare_page_render_ms ${median(variants.bare.thread).toFixed(1)} ms`);

// Script time per display frame of each visualizer renderer in Chromium.
//
//   node bench/visualizer/renderers.mjs        (after `npm ci` in ui/)
//
// Builds this folder's page with the front end's Vite, serves it on loopback, opens it in
// Debian's Chromium (CHROMIUM_PATH, default /usr/bin/chromium) and, per style, reads the
// DevTools "ScriptDuration" over a few seconds of frames. Prints `figure <name> <value> <unit>`.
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

const outDir = join(process.env.TMPDIR || "/tmp", "sorvane-visualizer-bench");
await build({
  root: here,
  logLevel: "warn",
  plugins: [react()],
  resolve: { alias: { react: join(uiDir, "node_modules/react"), "react-dom": join(uiDir, "node_modules/react-dom") } },
  build: { outDir, emptyOutDir: true },
});

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
const server = createServer(async (req, res) => {
  try {
    const path = join(outDir, req.url === "/" ? "index.html" : decodeURIComponent(req.url.split("?")[0]));
    const body = await readFile(path);
    res.writeHead(200, { "content-type": types[extname(path)] ?? "application/octet-stream" });
    res.end(body);
  } catch {
    res.writeHead(404).end();
  }
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const url = `http://127.0.0.1:${server.address().port}/`;

const STYLES = ["original", "dodo", "cat", "afterglow", "pebble", "mini", "calm", "winamp-tribute-1", "winamp-tribute-2"];
const SECONDS = Number(process.env.BENCH_SECONDS || 4);

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH || "/usr/bin/chromium",
  headless: true,
  args: ["--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
});
const results = [];
try {
  const page = await browser.newPage();
  await page.goto(url);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const metric = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
  const measure = async (style) => {
    await page.evaluate((s) => window.mountStyle(s), style);
    await page.waitForTimeout(1000);
    const before = await metric();
    const frames0 = await page.evaluate(() => window.framesDrawn);
    await page.waitForTimeout(SECONDS * 1000);
    const after = await metric();
    const frames = (await page.evaluate(() => window.framesDrawn)) - frames0;
    return { ms: ((after.ScriptDuration - before.ScriptDuration) * 1000) / frames, fps: frames / SECONDS };
  };
  const idle = await measure(null);
  results.push(["idle_page", idle.ms, idle.fps]);
  for (const style of STYLES) {
    const r = await measure(style);
    results.push([style, r.ms, r.fps]);
  }
} finally {
  await browser.close();
  server.close();
}
console.log(`# load average ${loadavg().map((l) => l.toFixed(1)).join(" ")} on ${cpus().length} cores`);
for (const [name, ms, fps] of results) console.log(`# ${name}: ${fps.toFixed(1)} frames/s`);
for (const [name, ms] of results) console.log(`figure visualizer_script_per_frame_${name.replace(/-/g, "_")} ${ms.toFixed(3)} ms`);

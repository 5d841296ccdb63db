// Home's first render time in Chromium with 120 days × 30 applications of cached analytics.
//
//   node bench/home/first_render.mjs        (after `npm ci` in ui/)
//
// Builds this folder's page with the front end's Vite, serves it on loopback, loads it in Debian's
// Chromium (CHROMIUM_PATH, default /usr/bin/chromium) a few times in fresh pages and reports the
// median time from the start of the render to the next frame. Prints `figure <name> <value> <unit>`.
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
  resolve: { alias: { react: join(uiDir, "node_modules/react"), "react-dom": join(uiDir, "node_modules/react-dom") } },
  build: { outDir, emptyOutDir: true },
});

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2" };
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

const RUNS = Number(process.env.BENCH_RUNS || 7);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH || "/usr/bin/chromium",
  headless: true,
  args: ["--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
});
const times = [];
try {
  for (let i = 0; i < RUNS; i++) {
    const context = await browser.newContext({ viewport: { width: 1340, height: 850 } });
    const page = await context.newPage();
    if (process.env.BENCH_VERBOSE) page.on("console", (m) => console.log("# " + m.text()));
    await page.goto(url);
    await page.waitForFunction(() => window.homeFirstRenderMs !== undefined, undefined, { timeout: 15_000 });
    times.push(await page.evaluate(() => window.homeFirstRenderMs));
    await context.close();
  }
} finally {
  await browser.close();
  server.close();
}
times.sort((a, b) => a - b);
console.log(`# load average ${loadavg().map((l) => l.toFixed(1)).join(" ")} on ${cpus().length} cores`);
console.log(`# runs: ${times.map((t) => t.toFixed(1)).join(" ")} ms`);
console.log(`figure home_first_render_ms ${times[Math.floor(times.length / 2)].toFixed(1)} ms`);

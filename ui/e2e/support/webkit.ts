// WebKitGTK, the engine of the program's native windows on Linux, driven through its WebDriver
// (Debian's webkit2gtk-driver) and the MiniBrowser that comes with the library, on the test
// session's display (scripts/session-services.sh). A small W3C WebDriver client over fetch: the
// few commands the tests use.
//
//   const driver = await startWebKitDriver();          // null with a reason when there is none
//   const s = await driver.session();                  // a MiniBrowser window
//   await s.navigate(url); await s.waitFor('[data-window-view="main"]');
//   await s.click('[data-gate-screen="signIn"] button'); const png = await s.screenshot();
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { readFile, writeFile } from "node:fs/promises";
import { createServer } from "node:net";
import { eventually } from "./eventually";

export const webDriverPath = process.env.WEBKIT_WEBDRIVER || "/usr/bin/WebKitWebDriver";
export const miniBrowserPath =
  process.env.WEBKIT_MINIBROWSER || "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

/** Why WebKitGTK cannot be driven here, or null when it can. */
export function webkitUnavailable(): string | null {
  if (!process.env.DISPLAY) return "no X display (run under scripts/session-services.sh)";
  if (!existsSync(webDriverPath)) return `no WebKitWebDriver at ${webDriverPath} (Debian's webkit2gtk-driver)`;
  if (!existsSync(miniBrowserPath)) return `no MiniBrowser at ${miniBrowserPath}`;
  return null;
}

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Polls `f` until it answers something other than null/undefined/false, within `timeout` ms. */
async function until<T>(what: string, f: () => Promise<T | null | undefined | false>, timeout: number = eventually.timeout): Promise<T> {
  const end = Date.now() + timeout;
  for (;;) {
    const got = await f().catch(() => null);
    if (got !== null && got !== undefined && got !== false) return got as T;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await pause(eventually.interval);
  }
}

export interface WebKitDriver {
  session(): Promise<WebKitSession>;
  stop(): Promise<void>;
}

export interface WebKitSession {
  navigate(url: string): Promise<void>;
  /** Runs `body` (a function body; `arguments` holds `args`) in the page and answers its result. */
  execute<T>(body: string, ...args: unknown[]): Promise<T>;
  /** The same for a body that ends by calling `arguments[arguments.length - 1](result)`. */
  executeAsync<T>(body: string, ...args: unknown[]): Promise<T>;
  /** Waits for an element matching the CSS selector (and, when given, holding `text`), answering its id. */
  waitFor(selector: string, text?: string, timeout?: number): Promise<string>;
  /** Clicks the first element matching the selector that holds `text` (all of it, spaces trimmed). */
  click(selector: string, text?: string): Promise<void>;
  /** A new window of the same browser (and so the same cookie jar), made current; answers its handle. */
  newWindow(): Promise<string>;
  switchTo(handle: string): Promise<void>;
  closeWindow(): Promise<void>;
  handle(): Promise<string>;
  /** Sizes the window so that its page's viewport is `width` × `height`. */
  setViewport(width: number, height: number): Promise<void>;
  /** The viewport as a PNG, or the first element matching `selector`. */
  screenshot(selector?: string): Promise<Buffer>;
  /** A picture once the page has settled: two alike in a row (bounded). */
  settledScreenshot(selector?: string): Promise<Buffer>;
  end(): Promise<void>;
}

/** Starts WebKitWebDriver on a free loopback port. */
export async function startWebKitDriver(): Promise<WebKitDriver> {
  const port = await freePort();
  const child: ChildProcess = spawn(webDriverPath, [`--port=${port}`, "--host=127.0.0.1"], { stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stdout!.on("data", (d) => (output += d));
  child.stderr!.on("data", (d) => (output += d));
  const base = `http://127.0.0.1:${port}`;
  await until("WebKitWebDriver to listen", async () => (await fetch(`${base}/status`)).ok, 15_000).catch((e) => {
    child.kill();
    throw new Error(`${e.message}\n${output}`);
  });

  const call = async <T>(method: string, path: string, body?: unknown): Promise<T> => {
    const res = await fetch(`${base}${path}`, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = (await res.json()) as { value: T & { error?: string; message?: string } };
    if (!res.ok) throw new Error(`WebDriver ${method} ${path}: ${json.value?.error} ${json.value?.message}`);
    return json.value;
  };

  return {
    async session() {
      const made = await call<{ sessionId: string }>("POST", "/session", {
        capabilities: {
          alwaysMatch: {
            // The account service's test certificate.
            acceptInsecureCerts: true,
            "webkitgtk:browserOptions": { binary: miniBrowserPath, args: ["--automation"] },
          },
        },
      });
      const at = `/session/${made.sessionId}`;
      const run = <T>(path: string, body?: unknown) => call<T>(body === undefined ? "GET" : "POST", `${at}${path}`, body);
      const find = async (selector: string, text?: string): Promise<string | null> => {
        const found = await run<Array<Record<string, string>>>("/elements", { using: "css selector", value: selector });
        for (const e of found) {
          if (text === undefined) return e[ELEMENT];
          const shown = await run<string>(`/element/${e[ELEMENT]}/text`);
          if (shown.trim() === text) return e[ELEMENT];
        }
        return null;
      };
      const s: WebKitSession = {
        navigate: (url) => run<null>("/url", { url }).then(() => undefined),
        execute: (body, ...args) => run("/execute/sync", { script: body, args }),
        executeAsync: (body, ...args) => run("/execute/async", { script: body, args }),
        waitFor: (selector, text, timeout) => until(`"${selector}"${text ? ` with "${text}"` : ""}`, () => find(selector, text), timeout),
        async click(selector, text) {
          const id = await s.waitFor(selector, text);
          await run(`/element/${id}/click`, {});
        },
        async newWindow() {
          const made = await run<{ handle: string }>("/window/new", { type: "window" });
          await s.switchTo(made.handle);
          return made.handle;
        },
        switchTo: (handle) => run<null>("/window", { handle }).then(() => undefined),
        closeWindow: () => call<unknown>("DELETE", `${at}/window`).then(() => undefined),
        handle: () => run<string>("/window"),
        async setViewport(width, height) {
          // The window's frame adds what the window manager draws around the page.
          for (let i = 0; i < 3; i++) {
            const inner = await s.execute<[number, number]>("return [window.innerWidth, window.innerHeight];");
            if (inner[0] === width && inner[1] === height) return;
            const rect = await run<{ width: number; height: number }>("/window/rect");
            await run("/window/rect", { width: rect.width + width - inner[0], height: rect.height + height - inner[1] });
            await until("the viewport's new size", async () => {
              const now = await s.execute<[number, number]>("return [window.innerWidth, window.innerHeight];");
              return now[0] !== inner[0] || now[1] !== inner[1] || (now[0] === width && now[1] === height);
            }, 5_000).catch(() => undefined);
          }
          const inner = await s.execute<[number, number]>("return [window.innerWidth, window.innerHeight];");
          if (inner[0] !== width || inner[1] !== height) throw new Error(`the viewport stays ${inner.join("×")}, not ${width}×${height}`);
        },
        async screenshot(selector) {
          const path = selector ? `/element/${await s.waitFor(selector)}/screenshot` : "/screenshot";
          return Buffer.from(await run<string>(path), "base64");
        },
        async settledScreenshot(selector) {
          await s.executeAsync("document.fonts.ready.then(() => arguments[0]());");
          let last = await s.screenshot(selector);
          const end = Date.now() + eventually.timeout;
          for (;;) {
            await pause(100);
            const next = await s.screenshot(selector);
            if (next.equals(last)) return next;
            if (Date.now() > end) throw new Error("the page did not settle for its picture");
            last = next;
          }
        },
        end: () => call<unknown>("DELETE", at).then(() => undefined),
      };
      return s;
    },
    async stop() {
      child.kill("SIGTERM");
      await new Promise((r) => (child.exitCode !== null ? r(null) : child.once("exit", r)));
    },
  };
}

/** Share of pixels whose largest channel difference exceeds `channelTolerance` (1 when sizes differ), worked out in the page. */
export function imageDifference(s: WebKitSession, a: Buffer, b: Buffer, channelTolerance = 40): Promise<number> {
  return s.executeAsync<number>(
    `const [a, b, tolerance, done] = arguments;
     const load = async (b64) => {
       const img = new Image();
       img.src = "data:image/png;base64," + b64;
       await img.decode();
       const canvas = document.createElement("canvas");
       canvas.width = img.naturalWidth;
       canvas.height = img.naturalHeight;
       const ctx = canvas.getContext("2d");
       ctx.drawImage(img, 0, 0);
       return ctx.getImageData(0, 0, canvas.width, canvas.height);
     };
     Promise.all([load(a), load(b)]).then(([x, y]) => {
       if (x.width !== y.width || x.height !== y.height) return done(1);
       let differing = 0;
       for (let i = 0; i < x.data.length; i += 4) {
         let worst = 0;
         for (let c = 0; c < 4; c++) worst = Math.max(worst, Math.abs(x.data[i + c] - y.data[i + c]));
         if (worst > tolerance) differing++;
       }
       done(differing / (x.width * x.height));
     }, () => done(1));`,
    a.toString("base64"),
    b.toString("base64"),
    channelTolerance,
  );
}

/** The difference to the golden image at `path`; writes it (and answers 0) under UPDATE_GOLDEN=1. */
export async function differenceFromGolden(s: WebKitSession, shot: Buffer, path: string): Promise<number> {
  if (process.env.UPDATE_GOLDEN === "1") {
    await writeFile(path, shot);
    return 0;
  }
  if (!existsSync(path)) throw new Error(`no golden image at ${path}; run with UPDATE_GOLDEN=1 once and look at it`);
  return imageDifference(s, shot, await readFile(path));
}

// Starts the real core for browser tests: throw-away HOME, test-control token, no browser of its own.
import { spawn, type ChildProcess } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { expect } from "vitest";

const uiDir = resolve(fileURLToPath(new URL(".", import.meta.url)), "../..");

export const coreBinary = resolve(uiDir, process.env.SORVANE_BINARY ?? "../build/sorvane");

const windowLine = /\[Host\] window "([^"]+)" at (http:\/\/127\.0\.0\.1:\d+\/\S+)/;

export interface ExitStatus {
  code: number | null;
  signal: NodeJS.Signals | null;
}

export interface TestResponse {
  status: number;
  body: string;
}

export interface Core {
  readonly process: ChildProcess;
  readonly home: string;
  readonly token: string;
  /** Everything the process wrote so far, for failure messages. */
  output(): string;
  /**
   * A fresh single-use address for a window the core has shown (it waits for the printed line):
   * every page load spends its address's launch token, so each call makes a new one.
   */
  windowUrl(label: string, timeoutMs?: number): Promise<string>;
  /** The address the core printed for a window (its token works once, for a minute). */
  printedUrl(label: string, timeoutMs?: number): Promise<string>;
  /** `http://127.0.0.1:<port>`, known once any window address was printed. */
  origin(timeoutMs?: number): Promise<string>;
  /** A request on the test-control channel (`/__test/...`), token header included. */
  control(method: "GET" | "POST", path: string, body?: unknown): Promise<TestResponse>;
  /** SIGTERM, then wait for the exit; SIGKILL and throw if it does not come in time. */
  stop(timeoutMs?: number): Promise<ExitStatus>;
  /** Last resort for afterAll: SIGKILL if still running, then remove HOME. Safe to call twice. */
  dispose(): Promise<void>;
}

const running = new Set<ChildProcess>();
let exitHookInstalled = false;

function killOnExit(child: ChildProcess): void {
  running.add(child);
  child.once("exit", () => running.delete(child));
  if (exitHookInstalled) return;
  exitHookInstalled = true;
  // A crashed or interrupted test run must not leave cores behind.
  process.once("exit", () => {
    for (const c of running) c.kill("SIGKILL");
  });
}

/** The promise, or a rejection with `what()` once `ms` have passed. */
export function deadline<T>(promise: Promise<T>, ms: number, what: () => string): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(what())), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

function cleanEnv(home: string, token: string, extra: Record<string, string>): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = { ...process.env };
  // The core must derive every path from the temporary HOME and must not open a browser itself.
  for (const key of Object.keys(env)) {
    if (key.startsWith("XDG_") || key.startsWith("SORVANE_")) delete env[key];
  }
  // The shipped update feed, geolocation service and model download hosts are outside: point them at a loopback
  // port where nothing listens.
  const feed = "https://127.0.0.1:1/updates/{{target}}.json";
  const place = "https://127.0.0.1:1";
  return {
    ...env,
    HOME: home,
    SORVANE_TEST_CONTROL_TOKEN: token,
    SORVANE_UPDATE_FEED_URL: feed,
    SORVANE_IP_LOCATION_URL: place,
    SORVANE_MODEL_DOWNLOAD_BASE_URL: place,
    SORVANE_MODEL_UPSTREAM_BASE_URL: place,
    ...extra,
  };
}

/** The program's data folder, relative to HOME (the core runs without XDG_DATA_HOME). */
export const DATA_FOLDER = ".local/share/sorvane";

/** The program's data folder inside a HOME ("settings.json" lives here). */
export const dataDirIn = (home: string) => join(home, DATA_FOLDER);

export async function startCore(
  options: {
    binary?: string;
    env?: Record<string, string>;
    /** Files written into the temporary HOME before the core starts, by path relative to HOME. */
    files?: Record<string, string | Uint8Array>;
  } = {},
): Promise<Core> {
  const binary = options.binary ?? coreBinary;
  if (!existsSync(binary)) {
    throw new Error(`core binary not found at ${binary}; build it or set SORVANE_BINARY`);
  }
  const home = await mkdtemp(join(tmpdir(), "sorvane-e2e-home-"));
  for (const [path, content] of Object.entries(options.files ?? {})) {
    const target = join(home, path);
    await mkdir(dirname(target), { recursive: true });
    await writeFile(target, content);
  }
  const token = randomBytes(16).toString("hex");
  const child = spawn(binary, [], {
    cwd: home,
    env: cleanEnv(home, token, options.env ?? {}),
    stdio: ["ignore", "pipe", "pipe"],
  });
  killOnExit(child);

  let output = "";
  let stdoutRest = "";
  const windows = new Map<string, string>();
  const waiters = new Set<() => void>();
  const notify = () => {
    for (const waiter of [...waiters]) waiter();
  };

  let exitStatus: ExitStatus | null = null;
  const exited = new Promise<ExitStatus>((resolveExit) => {
    child.once("exit", (code, signal) => {
      exitStatus = { code, signal };
      resolveExit(exitStatus);
      notify();
    });
  });

  child.stdout!.setEncoding("utf8").on("data", (chunk: string) => {
    output += chunk;
    const lines = (stdoutRest + chunk).split("\n");
    stdoutRest = lines.pop() ?? "";
    for (const line of lines) {
      const match = windowLine.exec(line);
      if (match) windows.set(match[1], match[2]);
    }
    notify();
  });
  child.stderr!.setEncoding("utf8").on("data", (chunk: string) => {
    output += chunk;
  });
  const spawnFailed = new Promise<never>((_, reject) => child.once("error", reject));
  spawnFailed.catch(() => {});

  const waitFor = <T>(pick: () => T | undefined, timeoutMs: number, what: string): Promise<T> => {
    let waiter: (() => void) | undefined;
    const found = new Promise<T>((resolveFound, rejectFound) => {
      waiter = () => {
        const value = pick();
        if (value !== undefined) resolveFound(value);
        else if (exitStatus) rejectFound(new Error(`core exited (${JSON.stringify(exitStatus)}) before ${what}\n${output}`));
      };
      waiters.add(waiter);
      waiter();
    });
    return deadline(Promise.race([found, spawnFailed]), timeoutMs, () => `no ${what} within ${timeoutMs} ms\n${output}`).finally(
      () => waiters.delete(waiter!),
    );
  };

  const printedUrl = (label: string, timeoutMs = 20_000) =>
    waitFor(() => windows.get(label), timeoutMs, `address for window "${label}"`);

  const origin = async (timeoutMs = 20_000) =>
    new URL(await waitFor(() => windows.values().next().value, timeoutMs, "window address")).origin;

  const control = async (method: "GET" | "POST", path: string, body?: unknown): Promise<TestResponse> => {
    const base = await origin();
    const payload = body === undefined ? undefined : JSON.stringify(body);
    const exchange = new Promise<TestResponse>((resolveResponse, rejectResponse) => {
      const req = request(
        new URL(path, base),
        {
          method,
          // A fresh connection each time: a kept-alive socket the core has since closed would hang up.
          agent: false,
          headers: {
            "x-sorvane-test-token": token,
            ...(payload === undefined ? {} : { "content-type": "application/json" }),
          },
        },
        (res) => {
          let text = "";
          res.setEncoding("utf8").on("data", (chunk: string) => (text += chunk));
          res.on("end", () => resolveResponse({ status: res.statusCode ?? 0, body: text }));
          res.on("error", rejectResponse);
        },
      );
      // A hang-up usually means the core died: say what it printed.
      req.on("error", (error) => rejectResponse(new Error(`${method} ${path}: ${error.message}\n${output}`)));
      req.end(payload);
    });
    return deadline(exchange, 10_000, () => `${method} ${path} got no answer within 10 s`);
  };

  const windowUrl = async (label: string, timeoutMs = 20_000) => {
    await printedUrl(label, timeoutMs);
    return freshAddress(control, label);
  };

  let homeRemoved = false;
  const removeHome = async () => {
    if (homeRemoved) return;
    homeRemoved = true;
    await rm(home, { recursive: true, force: true });
  };

  const stop = async (timeoutMs = 10_000): Promise<ExitStatus> => {
    if (!exitStatus) child.kill("SIGTERM");
    try {
      return await deadline(exited, timeoutMs, () => `core did not exit within ${timeoutMs} ms of SIGTERM\n${output}`);
    } catch (error) {
      child.kill("SIGKILL");
      throw error;
    } finally {
      if (exitStatus) await removeHome();
    }
  };

  const dispose = async () => {
    if (!exitStatus) {
      child.kill("SIGKILL");
      await deadline(exited, 5_000, () => "core survived SIGKILL").catch(() => {});
    }
    await removeHome();
  };

  return { process: child, home, token, output: () => output, windowUrl, printedUrl, origin, control, stop, dispose };
}

/** What the core reports of itself on the test-control channel. */
export interface TestState {
  windows: Array<{ label: string; url: string; visible: boolean }>;
  /** The simulated platform facilities by name ("opener", "keychain", "pasteboard"...), each with its `state`. */
  // eslint-disable-next-line @typescript-eslint/no-explicit-any -- each facility's dump has its own shape; tests read what they know
  platform: Record<string, any>;
}

export async function testState(core: Core): Promise<TestState> {
  const state = await core.control("GET", "/__test/state");
  expect(state.status, state.body).toBe(200);
  return JSON.parse(state.body);
}

async function freshAddress(control: Core["control"], label: string): Promise<string> {
  const made = await control("POST", "/__test/page-url", { label });
  if (made.status !== 200) throw new Error(`no address for window "${label}": ${made.status} ${made.body}`);
  return (JSON.parse(made.body) as { url: string }).url;
}

/** A fresh single-use address for any window the core made, shown or not (hidden windows print none). */
export async function windowAddress(core: Core, label: string): Promise<string> {
  return freshAddress(core.control, label);
}

/**
 * Loads a page address without following the redirect, as the first step of a browser would:
 * the cookie the core set for the window ("sorvane-<port>-<label>=<secret>"), or null.
 */
export function pageCookie(url: string, timeoutMs = 5_000): Promise<string | null> {
  const exchange = new Promise<string | null>((resolveCookie, rejectCookie) => {
    const req = request(url, { agent: false }, (res) => {
      res.resume();
      const set = res.headers["set-cookie"]?.[0];
      resolveCookie(set === undefined ? null : set.split(";")[0]);
    });
    req.on("error", rejectCookie);
    req.end();
  });
  return deadline(exchange, timeoutMs, () => `no answer from ${url} within ${timeoutMs} ms`);
}

/**
 * Attempts a WebSocket upgrade on the bridge the way a page of `origin` would and reports the
 * HTTP status: 101 when accepted (the socket is closed at once), the refusal status otherwise.
 */
export function bridgeUpgradeStatus(
  bridgeUrl: string,
  origin: string,
  cookie: string | null = null,
  timeoutMs = 5_000,
): Promise<number> {
  const attempt = new Promise<number>((resolveStatus, rejectStatus) => {
    const req = request(bridgeUrl.replace(/^ws:/, "http:"), {
      agent: false,
      headers: {
        Connection: "Upgrade",
        Upgrade: "websocket",
        "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": randomBytes(16).toString("base64"),
        Origin: origin,
        ...(cookie === null ? {} : { Cookie: cookie }),
      },
    });
    req.on("upgrade", (res, socket) => {
      socket.destroy();
      resolveStatus(res.statusCode ?? 101);
    });
    req.on("response", (res) => {
      res.resume();
      resolveStatus(res.statusCode ?? 0);
    });
    req.on("error", rejectStatus);
    req.end();
  });
  return deadline(attempt, timeoutMs, () => `no answer to the upgrade of ${bridgeUrl} within ${timeoutMs} ms`);
}

/**
 * Allows the simulated desktop's privacy permissions that the main window asks for before its
 * frame shows (microphone, Input Monitoring; Accessibility is trusted by default), so a signed-in
 * window goes straight to its pages.
 */
export async function allowPermissions(core: Core): Promise<void> {
  const allowed = await core.control("POST", "/__test/platform", { facility: "permissions", microphone: "authorized", listenEvent: "granted" });
  expect(allowed.status, allowed.body).toBe(200);
}

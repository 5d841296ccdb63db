// Starts the test kit's loopback services for browser tests: the program `sorvane_test_services`
// (SORVANE_TEST_SERVICES, default ../build/tests/sorvane_test_services) prints where the loopback
// account service listens and which test CA the core must trust.
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { deadline } from "./core";

const uiDir = resolve(fileURLToPath(new URL(".", import.meta.url)), "../..");

export const servicesBinary = resolve(uiDir, process.env.SORVANE_TEST_SERVICES ?? "../build/tests/sorvane_test_services");

export interface LoopbackServices {
  /** https://127.0.0.1:<port> */
  accountServiceUrl: string;
  /** The test CA's certificate (PEM); the core trusts it through SSL_CERT_FILE. */
  caFile: string;
  /** https://127.0.0.1:<port> of the speed-test service, when one was asked for. */
  speedTestUrl: string | null;
  /** The folder of the small model catalogue ("manifest.json", "pipelines.json"), when one was asked for. */
  modelsDir: string | null;
  /** https://127.0.0.1:<port>/ of the release download host, when a folder was given (`releases`). */
  releasesUrl: string | null;
  /** wss://127.0.0.1:<port> of the realtime speech service (the core's SORVANE_SPEECH_BASE_URL). */
  speechUrl: string;
  /** Lets the held model download go on. */
  releaseDownloads(): void;
  /** Every request the services answered so far, in order. */
  requests(): ServiceRequest[];
  /** The speech streams that are over, in the order they ended. */
  speechStreams(): SpeechStream[];
  /**
   * From now on every request to `method path` (the account service's or the maker API's routes, weather
   * included) answers `status` with `body` (default {"error": "status_<status>"}), `delayMs` late when given;
   * `null` takes that back. Resolves once it holds.
   */
  setStatus(method: string, path: string, status: number | null, body?: unknown, delayMs?: number): Promise<void>;
  /** What the speech service commits at the end of streams from now on. Resolves once it holds. */
  setSpeech(text: string): Promise<void>;
  /** Everything the program wrote, for failure messages. */
  output(): string;
  /** SIGTERM, then waits (SIGKILL after 5 s). Safe to call twice. */
  stop(): Promise<void>;
}

/** One request the services answered, as they print it. */
export interface ServiceRequest {
  /** "account" (the account service and the maker API on its address) or "speech" (a stream's upgrade). */
  service: string;
  method: string;
  path: string;
  status: number;
  /** The maker API's routes ("/v1/..."): the request's JSON (or its text), null without a body. */
  body?: unknown;
}

/** A realtime speech stream once it is over. */
export interface SpeechStream {
  path: string;
  /** Audio chunks taken before the final commit. */
  audioChunks: number;
  /** Whether the client committed the end of its audio. */
  finalCommit: boolean;
}

/**
 * With `accountData` ({dictionary, snippets, notes}: arrays of records), the signed-in user's
 * account already holds those records of "sync_account_data".
 * With `developer`, the user who signs in has a developer profile. With `analytics`
 * ("<days>x<apps>", optionally "@YYYY-MM-DD" for the last day), the service holds that much
 * usage history and the user was created 300 days before it. With `weather`, the maker API's
 * "/v1/weather" answers that reading. With `speedTest` ({down, up} in bits per second, 0 for
 * unthrottled), a loopback speed-test service runs too, throttled to those rates. With `models`, a
 * loopback download host serves the test kit's small model catalogue (the model-server stand-in as
 * its runtime); with `models.hold` (a manifest id) that file's download waits for `releaseDownloads`.
 * The realtime speech service commits `speech` at the end of every stream ("What is on my calendar today?"
 * unless given), and the maker API answers every Assistant request with `assistant` (a whole reply body;
 * default: an answer "You asked: <instruction>"). With `releases` (a folder), a loopback download host
 * serves each of its files by name at `releasesUrl`.
 */
export async function startLoopbackServices(
  timeoutMs = 15_000,
  options: {
    developer?: boolean;
    analytics?: string;
    weather?: Record<string, unknown>;
    accountData?: Record<string, unknown[]>;
    speedTest?: { down: number; up: number };
    models?: { hold?: string };
    speech?: string;
    assistant?: Record<string, unknown>;
    releases?: string;
  } = {},
): Promise<LoopbackServices> {
  if (!existsSync(servicesBinary)) {
    throw new Error(`test services not found at ${servicesBinary}; build them or set SORVANE_TEST_SERVICES`);
  }
  // stdin stays open: the program ends when it closes, so a crashed test leaves nothing behind.
  const args = [...(options.developer ? ["--developer"] : []), ...(options.analytics ? ["--analytics", options.analytics] : []),
    ...(options.weather ? ["--weather", JSON.stringify(options.weather)] : []),
    ...(options.accountData ? ["--account-data", JSON.stringify(options.accountData)] : []),
    ...(options.speedTest ? ["--speed-test", `${options.speedTest.down}/${options.speedTest.up}`] : []),
    ...(options.models ? (options.models.hold ? ["--models-hold", options.models.hold] : ["--models"]) : []),
    ...(options.speech ? ["--speech", options.speech] : []),
    ...(options.assistant ? ["--assistant", JSON.stringify(options.assistant)] : []),
    ...(options.releases ? ["--releases", options.releases] : []),
  ];
  const child = spawn(servicesBinary, args, { stdio: ["pipe", "pipe", "pipe"] });
  let output = "";
  let exited = false;
  const gone = new Promise<void>((resolveGone) => {
    child.once("exit", () => {
      exited = true;
      resolveGone();
    });
  });
  process.once("exit", () => child.kill("SIGKILL"));

  type Ready = { accountService: string; caFile: string; speech: string; speedTest?: string; models?: string; releases?: string };
  const requests: ServiceRequest[] = [];
  const speechStreams: SpeechStream[] = [];
  // Commands sent on standard input, each waiting for its "ok" or "error" line, in order.
  const answers: Array<{ line: string; settle: (error: Error | null) => void }> = [];
  let readyLine: string | null = null;
  const ready = new Promise<Ready>((resolveReady, rejectReady) => {
    let pending = "";
    child.stdout!.setEncoding("utf8").on("data", (chunk: string) => {
      output += chunk;
      pending += chunk;
      for (let newline = pending.indexOf("\n"); newline >= 0; newline = pending.indexOf("\n")) {
        const line = pending.slice(0, newline);
        pending = pending.slice(newline + 1);
        if (readyLine === null) {
          readyLine = line;
          try {
            resolveReady(JSON.parse(line));
          } catch {
            rejectReady(new Error(`unreadable first line from the test services: ${line}`));
          }
        } else if (line.startsWith("request ")) {
          requests.push(JSON.parse(line.slice("request ".length)) as ServiceRequest);
        } else if (line.startsWith("speech-ended ")) {
          speechStreams.push(JSON.parse(line.slice("speech-ended ".length)) as SpeechStream);
        } else if (answers.length > 0 && (line === `ok ${answers[0].line}` || line.startsWith(`error ${answers[0].line}: `))) {
          answers.shift()!.settle(line.startsWith("ok ") ? null : new Error(line));
        }
      }
    });
    child.stderr!.setEncoding("utf8").on("data", (chunk: string) => (output += chunk));
    child.once("error", rejectReady);
    child.once("exit", (code, signal) => rejectReady(new Error(`test services exited (${code ?? signal})\n${output}`)));
  });
  let info: Ready;
  try {
    info = await deadline(ready, timeoutMs, () => `test services not ready within ${timeoutMs} ms\n${output}`);
  } catch (error) {
    child.kill("SIGKILL");
    throw error;
  }

  const stop = async () => {
    if (exited) return;
    child.kill("SIGTERM");
    await deadline(gone, 5_000, () => "test services ignored SIGTERM").catch(() => child.kill("SIGKILL"));
  };

  const command = (line: string) =>
    deadline(
      new Promise<void>((resolveCommand, rejectCommand) => {
        answers.push({ line, settle: (error) => (error ? rejectCommand(error) : resolveCommand()) });
        child.stdin!.write(`${line}\n`);
      }),
      5_000,
      () => `the test services did not answer "${line}"\n${output}`,
    );

  return {
    accountServiceUrl: info.accountService,
    caFile: info.caFile,
    speedTestUrl: info.speedTest ?? null,
    modelsDir: info.models ?? null,
    releasesUrl: info.releases ?? null,
    speechUrl: info.speech,
    releaseDownloads: () => void child.stdin!.write("release\n"),
    requests: () => [...requests],
    speechStreams: () => [...speechStreams],
    setStatus: (method, path, status, body, delayMs) =>
      command(
        status === null
          ? `status ${method} ${path} clear`
          : `status ${method} ${path} ${status}${delayMs === undefined ? "" : ` after ${delayMs}`}${body === undefined ? "" : ` ${JSON.stringify(body)}`}`,
      ),
    setSpeech: (text) => command(`speech ${text}`),
    output: () => output,
    stop,
  };
}

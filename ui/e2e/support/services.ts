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
  /** Lets the held model download go on. */
  releaseDownloads(): void;
  /** Everything the program wrote, for failure messages. */
  output(): string;
  /** SIGTERM, then waits (SIGKILL after 5 s). Safe to call twice. */
  stop(): Promise<void>;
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

  const ready = new Promise<{ accountService: string; caFile: string; speedTest?: string; models?: string }>((resolveReady, rejectReady) => {
    let pending = "";
    child.stdout!.setEncoding("utf8").on("data", (chunk: string) => {
      output += chunk;
      pending += chunk;
      const newline = pending.indexOf("\n");
      if (newline < 0) return;
      try {
        resolveReady(JSON.parse(pending.slice(0, newline)));
      } catch {
        rejectReady(new Error(`unreadable first line from the test services: ${pending.slice(0, newline)}`));
      }
    });
    child.stderr!.setEncoding("utf8").on("data", (chunk: string) => (output += chunk));
    child.once("error", rejectReady);
    child.once("exit", (code, signal) => rejectReady(new Error(`test services exited (${code ?? signal})\n${output}`)));
  });
  let info: { accountService: string; caFile: string; speedTest?: string; models?: string };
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

  return {
    accountServiceUrl: info.accountService,
    caFile: info.caFile,
    speedTestUrl: info.speedTest ?? null,
    modelsDir: info.models ?? null,
    releaseDownloads: () => void child.stdin!.write("release\n"),
    output: () => output,
    stop,
  };
}

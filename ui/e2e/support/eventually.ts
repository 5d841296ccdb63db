// What a page writes lands after the page has moved on: it saves "settings.json" and sends its
// log lines to the core without holding up what it shows, and the core's output reaches the
// test through a pipe. A test that reads any of these polls until it is there, with a bound.
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import { expect } from "vitest";
import { dataDirIn, type Core } from "./core";

/** How long, and how often, a test polls for something that is on its way. */
export const eventually = { timeout: 10_000, interval: 100 } as const;

/** The stored "settings.json" as it is now: {} while there is none, or none that parses. */
export async function storedSettings(core: Core): Promise<Record<string, unknown>> {
  try {
    return JSON.parse(await readFile(join(dataDirIn(core.home), "settings.json"), "utf8"));
  } catch {
    return {};
  }
}

/** One stored setting, polled until the matcher chained on it holds: `await storedSetting(core, "k").toBe(1)`. */
export function storedSetting(core: Core, key: string) {
  return expect.poll(async () => (await storedSettings(core))[key], eventually);
}

/** The core's output, polled until the matcher chained on it holds. */
export function coreOutput(core: Core) {
  return expect.poll(() => core.output(), eventually);
}

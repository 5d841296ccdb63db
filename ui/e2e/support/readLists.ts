// What the core's own readers make of the stored settings (the sorvane_read_lists program built
// beside the test services).
import { execFile } from "node:child_process";
import { dirname, join } from "node:path";
import { promisify } from "node:util";
import { dataDirIn, type Core } from "./core";
import { servicesBinary } from "./services";

export interface CoreLists {
  snippets: Array<{ trigger: string; expansion: string }>;
  expanded: string;
  dictionary: Array<{ word: string; spokenAs: string | null }>;
  style: Record<"personal" | "work" | "email" | "other" | "autoCleanup", string>;
  /** The words the realtime recognizer is told to listen for: the user's names, then dictionary words. */
  keyterms: string[];
}

export async function coreLists(core: Core, textToExpand = ""): Promise<CoreLists> {
  const program = join(dirname(servicesBinary), "sorvane_read_lists");
  const { stdout } = await promisify(execFile)(program, [join(dataDirIn(core.home), "settings.json"), textToExpand], { timeout: 10_000 });
  return JSON.parse(stdout) as CoreLists;
}

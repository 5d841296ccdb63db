// Reading an Assistant answer before it is drawn: the answer text may arrive wrapped in the
// model's JSON reply, links are kept only for the schemes the opener may hand outside, and the
// collapsed panel shows the first line with its Markdown marks removed.
import { keyCaps as shortcutKeyCaps } from "../hotkeys/hotkeys";

const ANSWER_FIELDS = ["markdown", "text", "plain_text"] as const;

function unfence(text: string): string {
  const m = /^```(?:json)?\s*\n([\s\S]*?)\n?```\s*$/i.exec(text.trim());
  return m ? m[1] : text;
}

function fromObject(text: string): string | null {
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
    const record = value as Record<string, unknown>;
    if (record.action !== "answer" && record.action !== "paste") return null;
    for (const field of ANSWER_FIELDS) {
      if (typeof record[field] === "string") return record[field];
    }
    return null;
  } catch {
    return null;
  }
}

/** A cut-off reply that starts like the JSON object: the string value after the answer key. */
function fromPartialObject(text: string): string | null {
  if (!/^\{\s*"action"\s*:\s*"(answer|paste)"/.test(text)) return null;
  const key = /"(markdown|text|plain_text)"\s*:\s*"/.exec(text);
  if (!key) return null;
  let rest = text.slice(key.index + key[0].length);
  rest = rest.replace(/\s*\}\s*$/, "");
  rest = rest.replace(/"\s*,\s*"source_url"\s*:\s*(?:"(?:[^"\\]|\\.)*"|null)\s*$/, "");
  rest = rest.replace(/"\s*$/, "");
  return decodeEscapes(rest);
}

function decodeEscapes(text: string): string {
  return text.replace(/\\(u[0-9a-fA-F]{4}|.)/g, (_, esc: string) => {
    if (esc.length === 5) return String.fromCharCode(parseInt(esc.slice(1), 16));
    return ({ n: "\n", t: "\t", r: "\r", b: "\b", f: "\f" } as Record<string, string>)[esc] ?? esc;
  });
}

/** The Markdown of an answer, unwrapped from up to four layers of the model's JSON reply. */
export function normalizeAnswerText(raw: unknown): string {
  let text = typeof raw === "string" ? raw : "";
  for (let i = 0; i < 4; i++) {
    const body = unfence(text).trim();
    const next = fromObject(body) ?? fromPartialObject(body);
    if (next === null) break;
    text = next;
  }
  return text;
}

/** The first line of an answer that is not empty once list, heading, quote, emphasis and link marks are gone. */
export function firstAnswerLine(markdown: string): string {
  for (const line of markdown.split("\n")) {
    const plain = line
      .replace(/^\s*(?:[-*+]\s+|\d+[.)]\s+|#{1,6}\s+|>\s*)+/, "")
      .replace(/!?\[([^\]]*)\]\([^)]*\)/g, "$1")
      .replace(/(\*\*|__|\*|_|~~|`)/g, "")
      .trim();
    if (plain) return plain;
  }
  return "";
}

const LINK_SCHEMES = new Set(["http:", "https:", "mailto:"]);

/** The address when it may become a live link (http, https, mailto), else null. */
export function safeLinkUrl(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    const parsed = new URL(url);
    return LINK_SCHEMES.has(parsed.protocol) ? parsed.href : null;
  } catch {
    return null;
  }
}

/** The address when an image may be loaded from it (https only), else null. */
export function safeImageUrl(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    const parsed = new URL(url);
    return parsed.protocol === "https:" ? parsed.href : null;
  } catch {
    return null;
  }
}

/** What the panel says it is doing while a question is pending; one is picked at random every 2 s. */
export const WORKING_PHRASES = [
  "Pondering", "Cogitating", "Ruminating", "Mulling", "Churning", "Percolating", "Brewing", "Chewing", "Marinating", "Simmering",
  "Deliberating", "Contemplating", "Crunching", "Unraveling", "Weaving", "Knitting", "Untangling", "Reasoning", "Calibrating", "Tuning",
  "Noodling", "Riffing", "Scheming", "Plotting", "Sleuthing", "Investigating", "Exploring", "Foraging", "Scouting", "Surveying",
  "Assembling", "Forging", "Sculpting", "Crafting", "Composing", "Drafting", "Sketching", "Outlining", "Polishing", "Refining",
  "Fetching", "Synthesizing", "Decoding", "Tinkering", "Wrangling", "Conjuring", "Divining", "Hatching", "Dreaming", "Ideating",
] as const;

/** A random phrase; a pick equal to `previous` is drawn again, up to four more times. */
export function nextWorkingPhrase(previous: string | null, random: () => number = Math.random, list: readonly string[] = WORKING_PHRASES): string {
  if (list.length === 0) return "Working";
  const draw = () => list[Math.min(list.length - 1, Math.floor(random() * list.length))];
  let pick = draw();
  for (let i = 0; i < 4 && pick === previous; i++) pick = draw();
  return pick;
}

/** The key caps of a "+"-joined hotkey as the shortcut pages draw them, with the space bar as "␣". */
export function keyCaps(hotkey: string): string[] {
  return shortcutKeyCaps(hotkey.split("+").map((part) => part.trim()).join("+")).map((cap) => (cap === "Space" ? "␣" : cap));
}

/** The size class of a question heading: longer questions get a smaller heading. */
export function questionSize(question: string): "short" | "medium" | "long" {
  const n = [...question].length;
  return n > 180 ? "long" : n > 90 ? "medium" : "short";
}

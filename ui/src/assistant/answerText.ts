// Reading an Assistant answer before it is drawn: the answer text may arrive wrapped in the
// model's JSON reply, links are kept only for the schemes the opener may hand outside, and the
// collapsed panel shows the first line with its Markdown marks removed.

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

const PHRASES = ["Thinking", "Looking into it", "Working on it", "Pulling it together", "Checking", "Reading up", "Almost there"];

/** A phrase for a pending request, different from `previous` when the list allows it. */
export function nextWorkingPhrase(previous: string | null, random: () => number = Math.random, list: readonly string[] = PHRASES): string {
  if (list.length === 0) return "Working";
  let pick = list[Math.floor(random() * list.length) % list.length];
  for (let i = 0; i < 4 && pick === previous && list.length > 1; i++) pick = list[Math.floor(random() * list.length) % list.length];
  return pick;
}

const KEY_SYMBOLS: Record<string, string> = {
  command: "⌘", cmd: "⌘", super: "⌘", meta: "⌘",
  option: "⌥", alt: "⌥",
  control: "⌃", ctrl: "⌃",
  shift: "⇧",
  capslock: "⇪",
  space: "␣",
  fn: "Fn",
};

/** The key caps of a "+"-joined hotkey ("OptionLeft+Space" → ["L⌥", "␣"]). */
export function keyCaps(hotkey: string): string[] {
  return hotkey
    .split("+")
    .map((part) => part.trim())
    .filter(Boolean)
    .map((part) => {
      const sided = /^(.*?)(Left|Right)$/.exec(part);
      const base = sided ? sided[1] : part;
      const symbol = KEY_SYMBOLS[base.toLowerCase()];
      if (!symbol) return part.length === 1 ? part.toUpperCase() : part;
      return sided ? `${sided[2] === "Left" ? "L" : "R"}${symbol}` : symbol;
    });
}

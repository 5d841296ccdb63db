// The sources of an answer as the panel lists them: citations merged by address (or, for the web
// search's redirect links, by the site their title names), each with a short address and a round
// avatar of the site's first letter.
import { safeLinkUrl } from "./answerText";

export interface Source {
  /** What the entry is merged by. */
  key: string;
  /** The address a row opens (http, https or mailto only). */
  url: string;
  label: string;
  /** Host and path, shortened; null for redirect links, which only name their site. */
  address: string | null;
  /** The host the avatar is drawn from. */
  site: string;
}

const DOMAIN = /^[a-z0-9-]+(\.[a-z0-9-]+)+$/;

const withoutWww = (host: string) => host.replace(/^www\./, "");

function parse(url: string): URL | null {
  try {
    return new URL(url);
  } catch {
    return null;
  }
}

/** Whether `host` is the redirect host or one of its subdomains. */
export function isRedirectHost(host: string, redirectHost: string): boolean {
  const h = host.toLowerCase();
  const r = redirectHost.toLowerCase();
  return r !== "" && (h === r || h.endsWith(`.${r}`));
}

/** A title that names a site ("reuters.com", "www.BBC.co.uk"), lower-cased without "www."; else null. */
export function domainOfTitle(title: string): string | null {
  const t = withoutWww(title.trim().toLowerCase());
  return DOMAIN.test(t) ? t : null;
}

/** Host and path without a trailing slash, cut to 47 characters and "…" when longer than 48. */
export function shortAddress(url: URL): string {
  const full = withoutWww(url.hostname) + url.pathname.replace(/\/+$/, "");
  const chars = [...full];
  return chars.length > 48 ? `${chars.slice(0, 47).join("")}…` : full;
}

/** The citations of a turn (or its source address alone when it has none), merged. */
export function answerSources(citations: unknown[], sourceUrl: string | null, redirectHost: string): Source[] {
  const out: Source[] = [];
  const seen = new Set<string>();
  const add = (rawUrl: unknown, rawTitle: unknown) => {
    const url = safeLinkUrl(typeof rawUrl === "string" ? rawUrl.trim() : null);
    const parsed = url ? parse(url) : null;
    if (!url || !parsed) return;
    const host = withoutWww(parsed.hostname.toLowerCase());
    const title = typeof rawTitle === "string" ? rawTitle.trim() : "";
    let source: Source;
    if (isRedirectHost(host, redirectHost)) {
      const name = domainOfTitle(title) ?? host;
      source = { key: `site:${name}`, url, label: name, address: null, site: name };
    } else {
      source = { key: `url:${url}`, url, label: title || host || url, address: host ? shortAddress(parsed) : null, site: host };
    }
    if (seen.has(source.key)) return;
    seen.add(source.key);
    out.push(source);
  };
  for (const c of citations) {
    if (typeof c === "string") add(c, null);
    else if (typeof c === "object" && c !== null) add((c as Record<string, unknown>).url, (c as Record<string, unknown>).title);
  }
  if (citations.length === 0 && sourceUrl) add(sourceUrl, null);
  return out;
}

/** The site's name: the second-level label of its host, or the third for hosts like name.co.uk. */
export function siteName(host: string): string {
  const labels = host.toLowerCase().split(".").filter(Boolean);
  if (labels.length === 0) return "";
  if (labels.length === 1) return labels[0];
  const top = labels[labels.length - 1];
  const second = labels[labels.length - 2];
  if (labels.length >= 3 && /^[a-z]{2}$/.test(top) && second.length <= 3) return labels[labels.length - 3];
  return second;
}

export const AVATAR_COLOURS = ["#7CC4FF", "#B59CFF", "#7BE0B5", "#FFB27A", "#FF8A8A", "#F2C46D"] as const;

/** The avatar of a site: the first letter of its name in upper case, and a colour picked by a hash of the name. */
export function avatarOf(host: string): { letter: string; colour: string } {
  const name = siteName(host);
  let h = 0;
  for (let i = 0; i < name.length; i++) h = (Math.imul(h, 31) + name.charCodeAt(i)) >>> 0;
  const first = [...name][0] ?? "?";
  return { letter: first.toUpperCase(), colour: AVATAR_COLOURS[h % AVATAR_COLOURS.length] };
}

/** Whether the menu of `rows` sources opens above a pill whose top is at `pillTop` (else below). */
export function menuOpensAbove(pillTop: number, rows: number): boolean {
  return pillTop - (52 * rows + 20) > 8;
}

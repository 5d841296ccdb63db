// The speed test's arithmetic and words, as plain functions: latency from probe times, the live rate
// over a sliding window of samples, the sustained rate, the dials, the verdict, the connection's
// provider and place, and the sentence the result leaves in the conversation.

export interface Reading {
  down: number | null;
  up: number | null;
  ping: number | null;
  jitter: number | null;
}

export interface ConnectionInfo {
  ip: string | null;
  isp: string | null;
  place: string | null;
  country: string | null;
  server: string | null;
  serverCountry: string | null;
}

export const EMPTY_READING: Reading = { down: null, up: null, ping: null, jitter: null };
export const EMPTY_INFO: ConnectionInfo = { ip: null, isp: null, place: null, country: null, server: null, serverCountry: null };

/** The middle value of the sorted times (index ⌊n/2⌋); null without times. */
export function median(times: number[]): number | null {
  if (times.length === 0) return null;
  const sorted = [...times].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

/** The mean absolute difference of consecutive times, in measured order; null with fewer than two. */
export function jitter(times: number[]): number | null {
  if (times.length < 2) return null;
  let sum = 0;
  for (let i = 1; i < times.length; i++) sum += Math.abs(times[i] - times[i - 1]);
  return sum / (times.length - 1);
}

/** The server's own time in a Server-Timing header: the "dur" of every cfSpeed… entry, summed. */
export function serverTime(header: string | null): number {
  if (!header) return 0;
  let total = 0;
  for (const entry of header.split(",")) {
    const [name, ...params] = entry.split(";").map((p) => p.trim());
    if (!/^cfSpeed[a-z]+$/.test(name)) continue;
    for (const p of params) {
      const m = /^dur=("?)([0-9.eE+-]+)\1$/.exec(p);
      if (m && Number.isFinite(Number(m[2]))) total += Number(m[2]);
    }
  }
  return total;
}

/** One probe's latency: time to the first byte less the server's own time, at least 0. */
export function probeTime(firstByteMs: number, serverMs: number): number {
  return Math.max(0, firstByteMs - serverMs);
}

export interface Sample {
  /** Milliseconds since the direction started. */
  t: number;
  /** Bytes counted so far. */
  bytes: number;
}

export const WINDOW_MS = 1000;

/** Megabits per second between two samples; null without elapsed time. */
export function rateBetween(from: Sample, to: Sample): number | null {
  const ms = to.t - from.t;
  return ms > 0 ? ((to.bytes - from.bytes) * 8) / ms / 1000 : null;
}

/**
 * The live rate's window: after each sample, the oldest is dropped while more than two are kept and
 * the second oldest is at least a second old. The rate counts from the oldest kept sample.
 */
export class SampleWindow {
  private samples: Sample[] = [];

  add(sample: Sample): number | null {
    this.samples.push(sample);
    while (this.samples.length > 2 && sample.t - this.samples[1].t >= WINDOW_MS) this.samples.shift();
    return rateBetween(this.samples[0], sample);
  }

  kept(): readonly Sample[] {
    return this.samples;
  }
}

export const SETTLE_MS = 2000;

/** The result of a direction: from the first sample at least 2 s after the start to the end; null without one. */
export function sustainedRate(samples: readonly Sample[], end: Sample): number | null {
  const first = samples.find((s) => s.t >= SETTLE_MS);
  if (!first) return null;
  const rate = rateBetween(first, end);
  return rate !== null && rate > 0 ? rate : null;
}

/** A dial's figure: "—" until measured, one decimal below 10, whole numbers above. */
export function dialText(rate: number | null): string {
  if (rate === null) return "—";
  return rate < 10 ? rate.toFixed(1) : String(Math.round(rate));
}

/** How full a dial is: log10(rate) ÷ 3, empty at 1 Mbit/s and below, full from 1000. */
export function dialFill(rate: number | null): number {
  if (rate === null || rate <= 1) return 0;
  return Math.min(1, Math.log10(rate) / 3);
}

const STOPS: [number, [number, number, number]][] = [
  [0, [110, 91, 255]],
  [0.4, [193, 59, 255]],
  [0.72, [255, 61, 139]],
  [1, [255, 138, 46]],
];

/** The dial's colour at a position along its arc (0 to 1). */
export function dialColour(at: number): string {
  const x = Math.min(1, Math.max(0, at));
  let i = 0;
  while (i < STOPS.length - 2 && x > STOPS[i + 1][0]) i++;
  const [a, ca] = STOPS[i];
  const [b, cb] = STOPS[i + 1];
  const f = (x - a) / (b - a);
  const c = ca.map((v, k) => Math.round(v + (cb[k] - v) * f));
  return `rgb(${c[0]}, ${c[1]}, ${c[2]})`;
}

/** Whole milliseconds, "—" until known. */
export function msText(ms: number | null): string {
  return ms === null ? "—" : String(Math.round(ms));
}

export interface Verdict {
  title: string;
  detail: string;
}

/** What the download rate is good for. */
export function verdict(down: number): Verdict {
  if (down >= 100) return { title: "Fast.", detail: "Plenty for 4K streaming and video calls on several devices at once." };
  if (down >= 25) return { title: "Good.", detail: "Fine for 4K streaming and video calls." };
  if (down >= 10) return { title: "Okay.", detail: "Fine for HD streaming and a video call. Big downloads take a while." };
  return { title: "Slow.", detail: "Fine for email and music. Video calls may stutter." };
}

export const VPN_NOTE = "Measured through your VPN. Your normal connection may be faster.";
export const FAILED_TEXT = "Couldn't reach the speed test server. Check your connection and try again.";

/** The sentence the result leaves in the conversation, with the parts that are known. */
export function resultSentence(reading: Reading, info: Pick<ConnectionInfo, "isp" | "server">, vpn: boolean): string {
  const parts: string[] = [];
  if (reading.down !== null) parts.push(`${dialText(reading.down)} Mbps down`);
  if (reading.up !== null) parts.push(`${dialText(reading.up)} Mbps up`);
  if (reading.ping !== null) parts.push(`${msText(reading.ping)} ms ping`);
  if (reading.jitter !== null) parts.push(`${msText(reading.jitter)} ms jitter`);
  let out = `Internet Speed Test: ${parts.join(", ")}.`;
  if (info.isp) out += ` ISP: ${info.isp}.`;
  if (info.server) out += ` Server: ${info.server}.`;
  if (vpn) out += " Measured through a VPN.";
  return out;
}

const COMPANY_FORM = /(?:\s+|,\s+)(?:L\.L\.C\.|LLC|Inc\.?|Ltd\.?|Limited|Corp\.?|Corporation|GmbH|S\.A\.|B\.V\.)$/i;
const TRADE_WORD = /\s+(?:Enterprises|Services|Communications|Holdings)$/i;

/** The provider's name without a trailing company form and then a trailing trade word; as it was when nothing is left. */
export function providerName(name: string): string {
  const trimmed = name.trim();
  const shorter = trimmed.replace(COMPANY_FORM, "").replace(TRADE_WORD, "").trim();
  return shorter || trimmed;
}

const US_STATES: Record<string, string> = {
  Alabama: "AL", Alaska: "AK", Arizona: "AZ", Arkansas: "AR", California: "CA", Colorado: "CO", Connecticut: "CT", Delaware: "DE",
  Florida: "FL", Georgia: "GA", Hawaii: "HI", Idaho: "ID", Illinois: "IL", Indiana: "IN", Iowa: "IA", Kansas: "KS", Kentucky: "KY",
  Louisiana: "LA", Maine: "ME", Maryland: "MD", Massachusetts: "MA", Michigan: "MI", Minnesota: "MN", Mississippi: "MS",
  Missouri: "MO", Montana: "MT", Nebraska: "NE", Nevada: "NV", "New Hampshire": "NH", "New Jersey": "NJ", "New Mexico": "NM",
  "New York": "NY", "North Carolina": "NC", "North Dakota": "ND", Ohio: "OH", Oklahoma: "OK", Oregon: "OR", Pennsylvania: "PA",
  "Rhode Island": "RI", "South Carolina": "SC", "South Dakota": "SD", Tennessee: "TN", Texas: "TX", Utah: "UT", Vermont: "VT",
  Virginia: "VA", Washington: "WA", "West Virginia": "WV", Wisconsin: "WI", Wyoming: "WY", "District of Columbia": "DC",
  "Puerto Rico": "PR",
};

/** The English name of a country code, or the code itself. */
export function countryName(code: string): string {
  try {
    return new Intl.DisplayNames(["en"], { type: "region", fallback: "code" }).of(code.toUpperCase()) ?? code;
  } catch {
    return code;
  }
}

/** City and region, with a US state as its postal code and, elsewhere, the country's name in place of the region. */
export function placeOf(city: string | null, region: string | null, country: string | null): string | null {
  let second = region;
  if (country === "US") second = region ? (US_STATES[region] ?? region) : null;
  else if (country) second = countryName(country);
  const parts = [city, second].filter((p): p is string => !!p);
  return parts.length ? parts.join(", ") : null;
}

/** A two-letter country code as its flag (regional indicator symbols); "" for anything else. */
export function flagOf(code: string | null): string {
  if (!code || !/^[A-Za-z]{2}$/.test(code)) return "";
  return String.fromCodePoint(...[...code.toUpperCase()].map((c) => 0x1f1e6 + c.charCodeAt(0) - 65));
}

const clean = (v: unknown): string | null => (typeof v === "string" && v.trim() ? v.trim() : null);

/** The connection's facts from the service's "/meta" answer; anything unusable stays empty. */
export function connectionInfo(meta: unknown): ConnectionInfo {
  if (typeof meta !== "object" || meta === null) return EMPTY_INFO;
  const m = meta as Record<string, unknown>;
  const colo = typeof m.colo === "object" && m.colo !== null ? (m.colo as Record<string, unknown>) : {};
  const country = clean(m.country);
  const isp = clean(m.asOrganization);
  return {
    ip: clean(m.clientIp),
    isp: isp ? providerName(isp) : null,
    place: placeOf(clean(m.city), clean(m.region), country),
    country,
    server: clean(colo.city),
    serverCountry: clean(colo.cca2),
  };
}

// What the price chart card shows, as plain functions: its title, monogram, price and chips, the
// change badge and the chart's geometry (a 300 × 136 drawing) with its price and time labels.
import type { FinanceChartCard, FinancePoint } from "./read";

export const UP_COLOUR = "#059669";
export const DOWN_COLOUR = "#DC2626";
export const CARD_VIOLET = "#7C3AED";

export const CHART = { width: 300, height: 136, left: 3, right: 0.5, top: 16, bottom: 30 } as const;

/** The card's title: the trimmed display name, else the symbol. */
export function financeTitle(card: Pick<FinanceChartCard, "display_name" | "symbol">): string {
  return card.display_name?.trim() || card.symbol;
}

/** Whether the symbol is shown under the title (it differs from it, ignoring letter case). */
export function showsSymbol(card: Pick<FinanceChartCard, "display_name" | "symbol">): boolean {
  return financeTitle(card).toLowerCase() !== card.symbol.toLowerCase();
}

/** A logo address the card may load: https only. */
export function logoUrl(raw: string | null): string | null {
  const url = raw?.trim() ?? "";
  return /^https:\/\//i.test(url) ? url : null;
}

function monogramOf(word: string): string {
  const cleaned = word.replace(/(USDT|USDC|BUSD)$/i, "").replace(/[^\p{L}\p{N}]/gu, "");
  return [...cleaned].slice(0, 2).join("").toUpperCase();
}

/** The letters drawn in place of a logo: from the symbol ("BINANCE:BTCUSDT" → "BT"), else the title's first word, else "?". */
export function monogram(symbol: string, title: string): string {
  const fromSymbol = monogramOf(symbol.slice(symbol.lastIndexOf(":") + 1));
  if (fromSymbol) return fromSymbol;
  return monogramOf(title.trim().split(/\s+/)[0] ?? "") || "?";
}

/** The last price in the user's locale: its currency (three letters, else USD), at most 2 decimals from 100 up, else 4. */
export function priceText(price: number | null, currency: string | null, locale?: string): string {
  if (price === null) return "—";
  const code = currency?.trim() ?? "";
  const max = Math.abs(price) >= 100 ? 2 : 4;
  try {
    const options: Intl.NumberFormatOptions = { style: "currency", currency: /^[A-Za-z]{3}$/.test(code) ? code.toUpperCase() : "USD" };
    const usual = new Intl.NumberFormat(locale, options).resolvedOptions().minimumFractionDigits ?? 2;
    return new Intl.NumberFormat(locale, { ...options, minimumFractionDigits: Math.min(usual, max), maximumFractionDigits: max }).format(price);
  } catch {
    return new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(price);
  }
}

/** A price label of the chart: the same decimals as the price, without the currency. */
export function axisPrice(value: number, locale?: string): string {
  const max = Math.abs(value) >= 100 ? 2 : 4;
  return new Intl.NumberFormat(locale, { minimumFractionDigits: Math.min(2, max), maximumFractionDigits: max }).format(value);
}

const PROVIDERS: Record<string, string> = {
  binance: "Binance",
  binance_us: "Binance US",
  alphavantage: "Alpha Vantage",
  coingecko: "CoinGecko",
  yfinance: "Yahoo Finance",
};

/** The chips under the title: asset class, provider, range and the market's state. */
export function financeChips(card: Pick<FinanceChartCard, "asset_class" | "provider" | "range_label" | "market_status">): string[] {
  const cls = card.asset_class.trim();
  const chips = [cls ? cls[0].toUpperCase() + cls.slice(1).toLowerCase() : "Asset", PROVIDERS[card.provider] ?? (card.provider || "—")];
  if (card.range_label) chips.push(card.range_label);
  if (card.market_status?.trim()) chips.push(card.market_status.trim());
  return chips;
}

export interface ChangeBadge {
  text: string;
  colour: string;
  label: string;
}

/** The change badge: sign, two decimals and "%", green from zero up and red below; the range without a change. */
export function changeBadge(pct: number | null, rangeLabel: string): ChangeBadge {
  if (pct === null) return { text: rangeLabel, colour: CARD_VIOLET, label: "Price chart" };
  const x = Math.abs(pct).toFixed(2);
  return pct >= 0 ? { text: `+${x}%`, colour: UP_COLOUR, label: `Up ${x} percent` } : { text: `-${x}%`, colour: DOWN_COLOUR, label: `Down ${x} percent` };
}

/** Whether the range is within a day, so the time labels show the time of day. */
export function isIntraday(rangeLabel: string): boolean {
  const r = rangeLabel.trim().toLowerCase();
  return ["5m", "15m", "30m", "1h", "24h"].some((k) => r.includes(k)) || r.startsWith("today") || r.startsWith("prior session");
}

/** Which points carry a time label: all of up to 10, else 7 up to 45 points, else 6, evenly spaced. */
export function timeLabelIndexes(points: number): number[] {
  if (points <= 1) return [];
  const count = points <= 10 ? points : points <= 45 ? 7 : 6;
  const out: number[] = [];
  for (let k = 0; k < count; k++) {
    const i = Math.round((k * (points - 1)) / (count - 1));
    if (out[out.length - 1] !== i) out.push(i);
  }
  return out;
}

export interface ChartGeometry {
  /** The curve through the points (empty with fewer than two). */
  line: string;
  /** The curve closed down to the chart's floor, for the fill. */
  area: string;
  /** Height of the dashed guide: the level of 0 when the range holds it, else mid-height. */
  guideY: number;
  dot: { x: number; y: number } | null;
  prices: { y: number; value: number }[];
  times: { x: number; t: number; anchor: "start" | "middle" | "end" }[];
}

const round2 = (n: number) => Math.round(n * 100) / 100;

/** The chart's shapes for the points (drawn in time order, evenly spaced). */
export function chartGeometry(series: FinancePoint[]): ChartGeometry {
  const points = [...series].sort((a, b) => a.t - b.t);
  const { width, height, left, right, top, bottom } = CHART;
  const plotW = width - left - right;
  const plotH = height - top - bottom;
  const floor = top + plotH;
  const closes = points.map((p) => p.c);
  const min = points.length ? Math.min(...closes) : 0;
  const max = points.length ? Math.max(...closes) : 0;
  const range = Math.max(max - min, 1e-9);
  const y = (c: number) => top + ((max - c) / range) * plotH;
  const x = (i: number) => (points.length > 1 ? left + (i * plotW) / (points.length - 1) : left + plotW);
  const xy = points.map((p, i) => ({ x: x(i), y: points.length > 1 ? y(p.c) : top + plotH / 2 }));
  const guideY = points.length > 1 && min <= 0 && max >= 0 ? y(0) : top + plotH / 2;

  let line = "";
  if (xy.length === 2) line = `M${round2(xy[0].x)} ${round2(xy[0].y)}L${round2(xy[1].x)} ${round2(xy[1].y)}`;
  else if (xy.length >= 3) {
    const at = (i: number) => xy[Math.max(0, Math.min(xy.length - 1, i))];
    line = `M${round2(xy[0].x)} ${round2(xy[0].y)}`;
    for (let i = 0; i < xy.length - 1; i++) {
      const p0 = at(i - 1), p1 = at(i), p2 = at(i + 1), p3 = at(i + 2);
      const c1 = { x: p1.x + (p2.x - p0.x) / 10, y: p1.y + (p2.y - p0.y) / 10 };
      const c2 = { x: p2.x - (p3.x - p1.x) / 10, y: p2.y - (p3.y - p1.y) / 10 };
      line += `C${round2(c1.x)} ${round2(c1.y)} ${round2(c2.x)} ${round2(c2.y)} ${round2(p2.x)} ${round2(p2.y)}`;
    }
  }
  const area = line ? `${line}L${round2(xy[xy.length - 1].x)} ${floor}L${round2(xy[0].x)} ${floor}Z` : "";
  const prices =
    points.length >= 4 && max - min > 0
      ? [max, max - range / 3, min + range / 3, min].map((value) => ({ value, y: y(value) }))
      : [];
  const labels = timeLabelIndexes(points.length);
  const times = labels.map((i, k) => ({
    x: xy[i].x,
    t: points[i].t,
    anchor: (k === 0 ? "start" : k === labels.length - 1 ? "end" : "middle") as "start" | "middle" | "end",
  }));
  return { line, area, guideY, dot: xy.length ? xy[xy.length - 1] : null, prices, times };
}

/** A time label: the time of day for intraday ranges, else month and day. */
export function timeLabel(unixSeconds: number, intraday: boolean, locale?: string): string {
  const d = new Date(unixSeconds * 1000);
  return intraday
    ? new Intl.DateTimeFormat(locale, { hour: "numeric", minute: "2-digit" }).format(d)
    : new Intl.DateTimeFormat(locale, { month: "short", day: "numeric" }).format(d);
}

/** "As of" with local month, day, hour and minute. */
export function asOfText(unixSeconds: number, locale?: string): string {
  return `As of ${new Intl.DateTimeFormat(locale, { month: "short", day: "numeric", hour: "numeric", minute: "2-digit" }).format(new Date(unixSeconds * 1000))}`;
}

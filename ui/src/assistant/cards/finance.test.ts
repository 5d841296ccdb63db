import { describe, expect, it } from "vitest";
import { axisPrice, changeBadge, chartGeometry, financeChips, isIntraday, logoUrl, monogram, priceText, timeLabelIndexes } from "./finance";

const series = (n: number, close = (i: number) => 100 + Math.sin(i)) => Array.from({ length: n }, (_, i) => ({ t: 1_700_000_000 + i * 60, c: close(i) }));

describe("the price chart's helpers", () => {
  it.each([
    [1, []],
    [2, [0, 1]],
    [10, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9]],
    [11, [0, 2, 3, 5, 7, 8, 10]],
    [45, [0, 7, 15, 22, 29, 37, 44]],
    [46, [0, 9, 18, 27, 36, 45]],
  ])("labels the time of %i points at %j", (n, indexes) => {
    expect(timeLabelIndexes(n)).toEqual(indexes);
    const times = chartGeometry(series(n)).times;
    expect(times.map((t) => t.anchor)).toEqual(indexes.map((_, k) => (k === 0 ? "start" : k === indexes.length - 1 ? "end" : "middle")));
  });

  it.each([
    ["AAPL", "Apple Inc.", "AA"],
    ["BINANCE:BTCUSDT", "Bitcoin", "BT"],
    ["ethusdc", "Ether", "ET"],
    ["X", "X Corp", "X"],
    ["^GSPC", "S&P 500", "GS"],
    ["USDT", "Tether token", "TE"],
    ["::", "", "?"],
    ["BRK.B", "", "BR"],
  ])("the monogram of %s (%s) is %s", (symbol, title, letters) => {
    expect(monogram(symbol, title)).toBe(letters);
  });

  it.each([
    [187.4321, "USD", "$187.43"],
    [0.123456, "usd", "$0.1235"],
    [12.5, " EUR ", "€12.50"],
    [1234.5, "JPY", "¥1,234.5"],
    [99.5, "dollars", "$99.50"],
    [null, "USD", "—"],
  ])("prices %s in %s as %s", (price, currency, text) => {
    expect(priceText(price, currency, "en-US")).toBe(text);
  });

  it("keeps two or four decimals on the price labels", () => {
    expect([axisPrice(1234.5678, "en-US"), axisPrice(0.0123456, "en-US"), axisPrice(5, "en-US")]).toEqual(["1,234.57", "0.0123", "5.00"]);
  });

  it.each([
    [-1.234, { text: "-1.23%", colour: "#DC2626", label: "Down 1.23 percent" }],
    [0, { text: "+0.00%", colour: "#059669", label: "Up 0.00 percent" }],
    [null, { text: "1M", colour: "#7C3AED", label: "Price chart" }],
  ])("the change badge of %s", (pct, badge) => {
    expect(changeBadge(pct, "1M")).toEqual(badge);
  });

  it("names providers and capitalises the asset class", () => {
    expect(financeChips({ asset_class: "CRYPTO", provider: "binance_us", range_label: "24h", market_status: "  " })).toEqual(["Crypto", "Binance US", "24h"]);
    expect(financeChips({ asset_class: "", provider: "", range_label: "", market_status: "Closed" })).toEqual(["Asset", "—", "Closed"]);
    expect(financeChips({ asset_class: "etf", provider: "my_feed", range_label: "", market_status: null })).toEqual(["Etf", "my_feed"]);
  });

  it.each([
    ["1D 5m", true],
    ["Today", true],
    ["prior session", true],
    ["24H", true],
    ["1M", false],
    ["YTD", false],
  ])("the range %s is intraday: %s", (range, intraday) => {
    expect(isIntraday(range)).toBe(intraday);
  });

  it("loads logos over https only", () => {
    expect([logoUrl(" HTTPS://logo.test/a.png "), logoUrl("http://logo.test/a.png"), logoUrl("data:image/png;base64,AA"), logoUrl(null)]).toEqual([
      "HTTPS://logo.test/a.png",
      null,
      null,
      null,
    ]);
  });

  it("draws the curve through every point, the guide at zero when the range holds it, and four price labels", () => {
    const g = chartGeometry([
      { t: 3, c: 5 },
      { t: 1, c: -5 },
      { t: 2, c: 0 },
      { t: 4, c: 10 },
    ]);
    expect(g.line.match(/C/g)).toHaveLength(3);
    expect(g.line.startsWith("M3 106")).toBe(true);
    expect(g.dot).toEqual({ x: 299.5, y: 16 });
    expect(g.guideY).toBeCloseTo(16 + (10 / 15) * 90);
    expect(g.prices.map((p) => p.value)).toEqual([10, 5, 0, -5]);
    expect(chartGeometry(series(2)).line).toMatch(/^M3 [\d.]+L299.5 [\d.]+$/);
    const one = chartGeometry(series(1));
    expect([one.line, one.prices, one.times, one.guideY]).toEqual(["", [], [], 61]);
    expect(chartGeometry(series(5, () => 7)).prices).toEqual([]);
  });
});

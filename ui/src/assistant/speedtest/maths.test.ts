import { describe, expect, it } from "vitest";
import {
  connectionInfo,
  dialColour,
  dialFill,
  dialText,
  flagOf,
  jitter,
  median,
  placeOf,
  providerName,
  resultSentence,
  SampleWindow,
  serverTime,
  sustainedRate,
  verdict,
} from "./maths";

describe("latency", () => {
  it("takes the middle of the sorted times and the mean step between consecutive ones", () => {
    const times = [12, 30, 10, 11, 50, 13, 12, 14, 11, 12];
    expect(median(times)).toBe(12);
    expect(median([3, 1, 2])).toBe(2);
    expect(median([4, 1, 3, 2])).toBe(3);
    expect(median([])).toBeNull();
    expect(jitter([10, 14, 11])).toBe(3.5);
    expect(jitter([10])).toBeNull();
  });

  it.each([
    ["cfSpeedserver;dur=1.5", 1.5],
    ["cfSpeedserver;dur=1.5, cfSpeedqueue;desc=\"q\";dur=\"0.5\"", 2],
    ["cfRequestDuration;dur=9, cfSpeed;dur=4, cfSpeedX;dur=4, edge;dur=3", 0],
    ["", 0],
  ])("counts the server's own time in %j as %s ms", (header, ms) => {
    expect(serverTime(header)).toBe(ms);
  });
});

describe("throughput", () => {
  it("keeps the window to the last second (at least two samples) and rates from its oldest sample", () => {
    const w = new SampleWindow();
    const rates = [0, 250, 500, 750, 1000, 1250, 1500].map((t) => w.add({ t, bytes: t * 1250 }));
    expect(rates[0]).toBeNull();
    expect(rates.slice(1)).toEqual([10, 10, 10, 10, 10, 10]);
    expect(w.kept().map((s) => s.t)).toEqual([500, 750, 1000, 1250, 1500]);
    const jumpy = new SampleWindow();
    jumpy.add({ t: 0, bytes: 0 });
    jumpy.add({ t: 3000, bytes: 0 });
    expect(jumpy.add({ t: 5000, bytes: 2_500_000 })).toBe(10);
    expect(jumpy.kept().map((s) => s.t)).toEqual([3000, 5000]);
  });

  it("sustains from the first sample at least 2 s after the start to the end", () => {
    const samples = [0, 250, 1750, 2100, 2350].map((t) => ({ t, bytes: t < 2000 ? t * 10_000 : 21_000_000 + (t - 2100) * 1245 }));
    const end = { t: 10_000, bytes: 21_000_000 + 7900 * 1245 };
    expect(sustainedRate(samples, end)).toBeCloseTo(9.96, 6);
    expect(sustainedRate(samples.slice(0, 3), end)).toBeNull();
    expect(sustainedRate(samples, { t: 2100, bytes: 21_000_000 })).toBeNull();
  });
});

describe("the card's words", () => {
  it.each([
    [null, "—", 0],
    [0.5, "0.5", 0],
    [9.96, "10.0", Math.log10(9.96) / 3],
    [10.4, "10", Math.log10(10.4) / 3],
    [2500, "2500", 1],
  ])("a dial at %s shows %s, filled %f", (rate, text, fill) => {
    expect(dialText(rate)).toBe(text);
    expect(dialFill(rate)).toBeCloseTo(fill, 9);
  });

  it("colours the dial along its gradient", () => {
    expect([dialColour(0), dialColour(0.4), dialColour(0.72), dialColour(1), dialColour(0.2)]).toEqual([
      "rgb(110, 91, 255)",
      "rgb(193, 59, 255)",
      "rgb(255, 61, 139)",
      "rgb(255, 138, 46)",
      "rgb(152, 75, 255)",
    ]);
  });

  it.each([
    [9.96, "Slow."],
    [10, "Okay."],
    [25, "Good."],
    [100, "Fast."],
  ])("a download of %s Mbit/s is %s", (down, title) => {
    expect(verdict(down).title).toBe(title);
  });

  it("writes the result sentence with the known parts", () => {
    expect(resultSentence({ down: 9.96, up: 20.2, ping: 11.6, jitter: 1.2 }, { isp: "Example Fiber", server: "Frankfurt" }, true)).toBe(
      "Internet Speed Test: 10.0 Mbps down, 20 Mbps up, 12 ms ping, 1 ms jitter. ISP: Example Fiber. Server: Frankfurt. Measured through a VPN.",
    );
    expect(resultSentence({ down: 150, up: null, ping: 8, jitter: null }, { isp: null, server: null }, false)).toBe("Internet Speed Test: 150 Mbps down, 8 ms ping.");
  });

  it.each([
    ["Example Fiber Communications, Inc.", "Example Fiber"],
    ["Comcast Cable Communications, LLC", "Comcast Cable"],
    ["Deutsche Telekom AG", "Deutsche Telekom AG"],
    ["ACME corp.", "ACME"],
    ["Services", "Services"],
    ["Holdings Ltd", "Holdings"],
    ["Big Net B.V.", "Big Net"],
  ])("the provider %s reads %s", (raw, name) => {
    expect(providerName(raw)).toBe(name);
  });

  it("places the connection with US states as postal codes and other regions as the country", () => {
    expect(placeOf("San Jose", "California", "US")).toBe("San Jose, CA");
    expect(placeOf("Springfield", "Narnia", "US")).toBe("Springfield, Narnia");
    expect(placeOf("Lyon", "Auvergne-Rhône-Alpes", "FR")).toBe("Lyon, France");
    expect(placeOf("Somewhere", "Region", "XX")).toBe("Somewhere, XX");
    expect(placeOf("Lyon", "Auvergne", null)).toBe("Lyon, Auvergne");
    expect(placeOf(null, null, null)).toBeNull();
    expect([flagOf("us"), flagOf("DE"), flagOf("USA"), flagOf(null)]).toEqual(["🇺🇸", "🇩🇪", "", ""]);
  });

  it("reads the connection info leniently", () => {
    expect(connectionInfo({ clientIp: " 203.0.113.7 ", asOrganization: "", city: "San Jose", region: "California", country: "US", colo: { city: "Frankfurt", cca2: "DE" } })).toEqual({
      ip: "203.0.113.7",
      isp: null,
      place: "San Jose, CA",
      country: "US",
      server: "Frankfurt",
      serverCountry: "DE",
    });
    expect(connectionInfo("nope").ip).toBeNull();
  });
});

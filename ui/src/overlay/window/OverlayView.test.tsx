// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, listen } from "../../bridge";
import { byText, click, key, mount, unmountAll } from "../../testing/dom";
import { MemoryStore } from "../../testing/memoryStore";
import { FakeOverlayBridge } from "../../testing/overlayBridge";
import { OverlayView } from "./OverlayView";

vi.mock("../../bridge", () => ({ invoke: vi.fn(), invokePlugin: vi.fn(), listen: vi.fn() }));

let bridge: FakeOverlayBridge;
let clipboard: string[];

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  vi.mocked(invoke).mockImplementation(async () => null);
  vi.mocked(listen).mockImplementation(async () => () => undefined);
  bridge = new FakeOverlayBridge();
  clipboard = [];
  Object.defineProperty(navigator, "clipboard", { configurable: true, value: { writeText: async (t: string) => void clipboard.push(t) } });
});

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

async function show(): Promise<HTMLElement> {
  const root = await mount(<OverlayView bridge={bridge} store={new MemoryStore({ dodoVisualizerDefaultApplied: true })} />);
  await act(async () => vi.advanceTimersByTimeAsync(0));
  return root;
}

async function emit(event: string, payload: unknown) {
  await act(async () => bridge.emit(event, payload));
}

/** A button by its name, leaving out its key cap. */
const button = (root: ParentNode, name: string) =>
  [...root.querySelectorAll("button")].find((b) => b.firstChild?.textContent?.trim() === name);

const answer = (text: string) => ({ text, cards: [], citations: [], source_url: null, allow_follow_up: true });

describe("the answer panel in the overlay", () => {
  it("counts the questions, copies the last answer and shows Copied for 1.5 s", async () => {
    const root = await show();
    for (const q of ["one?", "two?", "three?"]) {
      await emit("command-mode-working", { active: true, question: q });
      await emit("command-mode-answer", answer(`Answer to ${q}`));
    }
    await emit("command-mode-working", { active: true, question: "four?" });
    expect(byText(root, ".answer-header__title", "4 questions")).toBeDefined();
    expect(button(root, "Cancel")).toBeDefined();

    await emit("command-mode-answer", answer("The **fourth** answer"));
    await click(byText(root, "button", "Copy")!);
    expect(clipboard).toEqual(["The **fourth** answer"]);
    expect(byText(root, "button", "Copied")).toBeDefined();
    await act(async () => vi.advanceTimersByTimeAsync(1500));
    expect(byText(root, "button", "Copy")).toBeDefined();
  });

  it("collapses to one line with the last question and the first line of its answer", async () => {
    const root = await show();
    await emit("command-mode-working", { active: true, question: "" });
    await emit("command-mode-answer", answer("# Sunny\nAll day."));
    await click(root.querySelector('[aria-label="Collapse answer"]')!);
    expect(root.querySelector(".answer-collapsed__question")?.textContent).toBe("Assistant");
    expect(root.querySelector(".answer-collapsed__line")?.textContent).toBe("Sunny");
    await click(root.querySelector('[aria-label="Expand answer"]')!);
    expect(root.querySelector(".answer-collapsed")).toBeNull();
  });

  it("Escape anywhere, Done and the close button ask the core for the reset, once each", async () => {
    const root = await show();
    await emit("command-mode-answer", answer("Hi"));
    const panel = root.querySelector<HTMLElement>("[data-answer-panel]")!;
    await key(panel, "Escape");
    expect(bridge.argsOf("panic_reset_overlay")).toHaveLength(1);
    await click(button(root, "Done")!);
    await click(root.querySelector('[aria-label="Close answer"]')!);
    expect(bridge.argsOf("panic_reset_overlay")).toHaveLength(3);
    await emit("overlay-panic-reset", {});
    expect(root.querySelector("[data-answer-panel]")).toBeNull();
  });

  it("keeps outside text harmless: no raw HTML, live links only for http, https and mailto, images only over https", async () => {
    const root = await show();
    await emit(
      "command-mode-answer",
      answer(
        [
          "[safe](https://example.com/page) [mail](mailto:a@example.com) [bad](javascript:alert(1)) [file](file:///etc/passwd)",
          "",
          '<img src=x onerror="alert(1)"><script>alert(2)</script><b>raw</b>',
          "",
          "![plain](http://example.com/a.png) ![secure](https://example.com/b.png)",
          "",
          "| a | b |",
          "|---|---|",
          "| 1 | 2 |",
          "",
          "Noted[^n].",
          "",
          "[^n]: A footnote.",
        ].join("\n"),
      ),
    );
    const md = root.querySelector(".answer-md")!;
    // The plain-http image becomes a note with its alternative text and a link to its address.
    expect(Array.from(md.querySelectorAll("a")).map((a) => [a.textContent, a.getAttribute("href")])).toEqual([
      ["safe", "https://example.com/page"],
      ["mail", "mailto:a@example.com"],
      ["View source", "http://example.com/a.png"],
      ["1", "#user-content-fn-n"],
      ["↩", "#user-content-fnref-n"],
    ]);
    expect(byText(md, "span", "bad")).toBeDefined();
    expect(md.querySelector("script, b")).toBeNull();
    expect(Array.from(md.querySelectorAll("img")).map((i) => i.getAttribute("src"))).toEqual(["https://example.com/b.png"]);
    expect(md.querySelector(".answer-md__image-note")?.textContent).toBe("plain · View source");
    expect(md.querySelector('[role="region"][aria-label="Scrollable answer table"] table')).not.toBeNull();

    await click(md.querySelector("a")!);
    expect(bridge.opened).toEqual(["https://example.com/page"]);
  });
});

describe("cards in the answer panel", () => {
  const weather = { type: "weather", location_label: "Lyon", latitude: 45.76, longitude: 4.84, current_temp_c: 21, daily_high_c: 25, daily_low_c: 10, current_code: 2, current_is_day: false, wind_speed_kmh: 16.09344, daily_forecast: [{ date: "2026-03-14" }] };
  const finance = { type: "finance_chart", symbol: "NASDAQ:AAPL", display_name: "Apple", pct_change: -1.234, logo_url: "http://logo.test/a.png", range_label: "1M", series: [{ t: 1, c: 2 }, { t: 2, c: 3 }] };

  it("draws every card it can read above the answer, and switches the weather to °C without touching the wind", async () => {
    const root = await show();
    await emit("setting-changed", { key: "measurementSystem", value: "imperial" });
    await emit("command-mode-answer", { ...answer("Mild tonight."), cards: [{ type: "radar" }, weather, finance, { type: "notice", title: "Heads up", body: "Line one\nLine two", severity: "warning" }] });
    expect([...root.querySelectorAll("[data-card]")].map((c) => c.getAttribute("data-card"))).toEqual(["weather", "finance_chart", "notice"]);
    const card = root.querySelector<HTMLElement>('[data-card="weather"]')!;
    expect(card.dataset.scheme).toBe("clear-night");
    expect(card.querySelector(".weather-card__big-icon")?.getAttribute("data-icon")).toBe("cloudy");
    expect(card.querySelector("[data-range-line]")?.textContent).toBe("H 77°F  ·  L 50°F");
    expect(card.querySelector(".weather-card__details")?.textContent).toContain("10 mph");
    expect(card.querySelector(".weather-card__days")).toBeNull();
    await click(byText(card, "button", "°C")!);
    expect(card.querySelector("[data-current-temp]")?.textContent).toBe("21°C");
    expect(card.querySelector(".weather-card__details")?.textContent).toContain("10 mph");

    const chart = root.querySelector('[data-card="finance_chart"]')!;
    const badge = chart.querySelector("[data-change]")!;
    expect([badge.textContent, badge.getAttribute("aria-label"), (badge as HTMLElement).style.color]).toEqual(["-1.23%", "Down 1.23 percent", "rgb(220, 38, 38)"]);
    expect(chart.querySelector('[data-logo="monogram"]')?.textContent).toBe("AA");
    expect(chart.querySelector("[data-finance-chart]")?.getAttribute("aria-label")).toBe("Apple 1M price chart. Down 1.23 percent.");
    expect(root.querySelector(".notice-card__body")?.textContent).toBe("Line one\nLine two");
    expect(root.querySelector(".answer-md")?.textContent).toBe("Mild tonight.");
  });

  it("shows a speed-test turn as its card alone, under no question, and a question of 120 characters as a medium heading", async () => {
    const root = await show();
    await emit("command-mode-working", { active: true, question: "q".repeat(120) });
    expect(root.querySelector(".answer-question--medium")).not.toBeNull();
    await emit("command-mode-answer", { ...answer("ignored"), cards: [{ type: "speed_test" }] });
    expect(root.querySelector(".answer-question")).toBeNull();
    expect(root.querySelector(".answer-md")).toBeNull();
    // No speed-test service is configured here: the card says it could not measure.
    expect(root.querySelector('[data-card="speed_test"]')?.getAttribute("data-phase")).toBe("error");
    expect(byText(root, "button", "Run again")).toBeDefined();
  });

  it("merges sources into a pill of avatars whose menu opens the link outside and closes", async () => {
    const root = await show();
    const redirect = "https://vertexaisearch.cloud.google.com/grounding-api-redirect/";
    await emit("command-mode-answer", {
      ...answer("Rates rose."),
      citations: [...Array.from({ length: 10 }, (_, i) => ({ url: `${redirect}${i}`, title: "reuters.com" })), { url: "https://www.example.com/a/", title: "Example" }],
    });
    const pill = root.querySelector<HTMLButtonElement>(".answer-sources__pill")!;
    expect(pill.textContent).toBe("RE2 sources");
    await click(pill);
    const rows = [...root.querySelectorAll<HTMLAnchorElement>("[data-answer-sources] a")];
    expect(rows.map((r) => r.textContent)).toEqual(["Rreuters.com", "EExampleexample.com/a"]);
    await click(rows[1]);
    expect(bridge.opened).toEqual(["https://www.example.com/a/"]);
    expect(root.querySelector("[data-answer-sources]")).toBeNull();
  });
});

describe("the overlay's layouts", () => {
  it("draws the bottom pill idle, and the island at the notch with its label and status", async () => {
    const root = await show();
    expect(root.querySelector("[data-pill]")?.getAttribute("data-pill")).toBe("idle");
    await emit("visualizer-layout", { notch: true, notchWidth: 200, barHeight: 32, topTaken: false });
    expect(root.querySelector("[data-notch-island]")?.classList.contains("notch-island--resting")).toBe(true);
    await emit("start-recording", { session_id: 1, translate_to: "French" });
    const island = root.querySelector<HTMLElement>("[data-notch-island]")!;
    expect(island.dataset.status).toBe("listening");
    expect(root.querySelector(".notch-label")?.textContent).toBe("To French");
    await emit("stop-and-process", { session_id: 1 });
    expect(root.querySelector('[aria-label="Cleaning up"]')?.querySelectorAll("i")).toHaveLength(7);
  });

  it("shows live words in the bottom layout by default and not at the notch", async () => {
    const root = await show();
    await emit("start-recording", { session_id: 1 });
    await emit("asr-transcript", { session_id: 1, utterance_id: "a", text: "hello world", is_final: false });
    expect(root.querySelector("[data-live-words]")?.textContent?.trim()).toBe("hello world");
    await emit("visualizer-layout", { notch: true, notchWidth: 200, barHeight: 32, topTaken: false });
    expect(root.querySelector("[data-live-words]")).toBeNull();
  });
});

// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, listen } from "../bridge";
import { byText, click, mount, unmountAll } from "../testing/dom";
import { UpdateOffer } from "./UpdateOffer";
import { OFFER_KEY, offerDue } from "./useUpdateOffer";

vi.mock("../bridge", () => ({
  invoke: vi.fn(),
  listen: vi.fn(),
}));

type Handler = (event: { event: string; payload: unknown; source: string }) => void;
let handlers: Map<string, Set<Handler>>;
let installAnswer: { status: "ok"; data: null } | { status: "error"; error: string };

const HOUR = 60 * 60 * 1000;
const START = Date.UTC(2026, 11, 16, 12, 0, 0);

beforeEach(() => {
  vi.useFakeTimers({ now: START });
  window.localStorage.clear();
  handlers = new Map();
  installAnswer = { status: "ok", data: null };
  vi.mocked(listen).mockImplementation((async (event: string, handler: Handler) => {
    if (!handlers.has(event)) handlers.set(event, new Set());
    handlers.get(event)!.add(handler);
    return () => handlers.get(event)!.delete(handler);
  }) as typeof listen);
  vi.mocked(invoke).mockImplementation(async (cmd: string) => {
    if (cmd === "update_ready") return null;
    if (cmd === "update_install" && installAnswer.status === "ok") return null;
    throw cmd === "update_install" && installAnswer.status === "error" ? installAnswer.error : `unexpected ${cmd}`;
  });
});

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

async function raise(event: string, payload: unknown = null) {
  await act(async () => {
    for (const h of [...(handlers.get(event) ?? [])]) h({ event, payload, source: "core" });
  });
}
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const offer = () => document.querySelector('.update-offer[role="status"]');
const record = () => JSON.parse(window.localStorage.getItem(OFFER_KEY) ?? "null");

async function readyOverlay(version = "1.0.16", enabled = true) {
  const root = await mount(<UpdateOffer enabled={enabled} />);
  await raise("update-ready", { version, notes: null });
  return root;
}

describe("the update offer", () => {
  it("shows 1,200 ms after a pasted dictation for 15 s and pauses four hours", async () => {
    await readyOverlay();
    await raise("dictation-pasted");
    await advance(1_199);
    expect(offer()).toBeNull();
    await advance(1);
    expect(offer()?.querySelector(".update-offer__text")?.textContent).toBe("Sorvane 1.0.16 is ready");
    expect([...offer()!.querySelectorAll("button")].map((b) => b.textContent)).toEqual(["Later", "Update and Restart"]);
    expect(record()).toEqual({ version: "1.0.16", nextAt: START + 1_200 + 4 * HOUR });
    await advance(14_999);
    expect(offer()).not.toBeNull();
    await advance(1);
    expect(offer()).toBeNull();
    // Not due again within the four hours; due after them.
    await raise("dictation-pasted");
    await advance(2_000);
    expect(offer()).toBeNull();
    vi.setSystemTime(START + 1_200 + 4 * HOUR);
    await raise("dictation-pasted");
    await advance(1_200);
    expect(offer()).not.toBeNull();
  });

  it("two pastes a second apart give one offer, 1,200 ms after the second", async () => {
    await readyOverlay();
    await raise("dictation-pasted");
    await advance(1_000);
    await raise("dictation-pasted");
    await advance(1_199);
    expect(offer()).toBeNull();
    await advance(1);
    expect(offer()).not.toBeNull();
  });

  it("a dictation started during the wait cancels the offer, which stays due", async () => {
    await readyOverlay();
    await raise("dictation-pasted");
    await advance(600);
    await raise("start-recording");
    await advance(5_000);
    expect(offer()).toBeNull();
    expect(window.localStorage.getItem(OFFER_KEY)).toBeNull();
    await raise("dictation-pasted");
    await advance(1_200);
    expect(offer()).not.toBeNull();
    await raise("start-recording");
    expect(offer()).toBeNull();
  });

  it("Later hides it and stores the next time a day on", async () => {
    await readyOverlay();
    await raise("dictation-pasted");
    await advance(1_200);
    await click(byText(document.body, "button", "Later")!);
    expect(offer()).toBeNull();
    expect(record()).toEqual({ version: "1.0.16", nextAt: START + 1_200 + 24 * HOUR });
    vi.setSystemTime(START + 1_200 + 23 * HOUR);
    await raise("dictation-pasted");
    await advance(1_200);
    expect(offer()).toBeNull();
  });

  it("Update and Restart shows the install error in place of the text and stays", async () => {
    installAnswer = { status: "error", error: "Finish dictating, recording or importing first." };
    await readyOverlay();
    await raise("dictation-pasted");
    await advance(1_200);
    await click(byText(document.body, "button", "Update and Restart")!);
    await advance(0);
    expect(vi.mocked(invoke)).toHaveBeenCalledWith("update_install");
    expect(offer()?.querySelector(".update-offer__text")?.textContent).toBe(
      "Finish dictating, recording or importing first.",
    );
  });

  it("a newer version is offered at the next paste whatever the record says", async () => {
    window.localStorage.setItem(OFFER_KEY, JSON.stringify({ version: "1.0.16", nextAt: START + 10 * HOUR }));
    await readyOverlay("1.0.16");
    await raise("dictation-pasted");
    await advance(1_200);
    expect(offer()).toBeNull();
    await raise("update-ready", { version: "1.0.17", notes: "x" });
    await raise("dictation-pasted");
    await advance(1_200);
    expect(offer()?.textContent).toContain("Sorvane 1.0.17 is ready");
  });

  it("shows nothing while disabled or with no update ready", async () => {
    await mount(<UpdateOffer enabled />);
    await raise("dictation-pasted");
    await advance(2_000);
    expect(offer()).toBeNull();
    unmountAll();
    await readyOverlay("1.0.16", false);
    await raise("dictation-pasted");
    await advance(2_000);
    expect(offer()).toBeNull();
  });

  it("takes the staged update the core reports at start", async () => {
    vi.mocked(invoke).mockImplementation(async (cmd: string) =>
      cmd === "update_ready" ? { version: "1.0.18", notes: null } : null,
    );
    await mount(<UpdateOffer enabled />);
    await raise("dictation-pasted");
    await advance(1_200);
    expect(offer()?.textContent).toContain("Sorvane 1.0.18 is ready");
  });

  it.each([
    { name: "no record", stored: null, due: true },
    { name: "another version", stored: JSON.stringify({ version: "1.0.15", nextAt: START + HOUR }), due: true },
    { name: "next time reached", stored: JSON.stringify({ version: "1.0.16", nextAt: START }), due: true },
    { name: "next time ahead", stored: JSON.stringify({ version: "1.0.16", nextAt: START + 1 }), due: false },
    { name: "not JSON", stored: "{", due: true },
    { name: "wrong shape", stored: JSON.stringify({ version: 16 }), due: true },
  ])("the offer is due with $name", ({ stored, due }) => {
    if (stored !== null) window.localStorage.setItem(OFFER_KEY, stored);
    expect(offerDue("1.0.16", START)).toBe(due);
  });
});

// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { CallResult } from "../../bridge";
import { createRoot, type Root } from "react-dom/client";
import { fire } from "../../testing/dom";
import { namedRunsMeeting } from "../exports/fixtures";
import type { MeetingDetail } from "../types";
import type { MeetingView } from "../summary/richText";
import { AskPanel, SUGGESTIONS, type AskPanelProps } from "./AskPanel";
import type { AskSeed } from "./useAsk";

const roots: Root[] = [];
afterEach(() => {
  for (const root of roots.splice(0)) act(() => root.unmount());
  document.body.innerHTML = "";
});

type Chat = MeetingDetail["chat"];
const meeting = (id: string, chat: Chat = []): MeetingView => ({
  meeting: { ...(namedRunsMeeting as MeetingDetail), id, chat, summarizing: false, summaryError: null },
  colorOf: () => "#78b9ff",
  cite: () => {},
});

/** A core whose answers the test settles one by one. */
function scriptedAsk() {
  const waiting: Array<{ id: string; question: string; settle: (r: CallResult<null>) => void }> = [];
  const ask = vi.fn((id: string, question: string) => new Promise<CallResult<null>>((settle) => waiting.push({ id, question, settle })));
  return { ask, waiting };
}

async function panel(props: Partial<AskPanelProps> & { view: MeetingView }) {
  const container = document.createElement("div");
  document.body.append(container);
  const root = createRoot(container);
  roots.push(root);
  const render = (next: Partial<AskPanelProps>) =>
    act(async () => root.render(<AskPanel open available onClose={() => {}} {...props} {...next} view={next.view ?? props.view} />));
  await render({});
  return { root: container, render };
}

const field = (root: Element) => root.querySelector("textarea")!;
const typeQuestion = async (root: Element, text: string) => {
  const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(field(root), text);
    field(root).dispatchEvent(new Event("input", { bubbles: true }));
  });
};
const enter = (root: Element, shiftKey = false) => fire(field(root), new KeyboardEvent("keydown", { key: "Enter", shiftKey, bubbles: true }));
const button = (root: Element, name: string) => [...root.querySelectorAll("button")].find((b) => b.textContent === name || b.getAttribute("aria-label") === name)!;

describe("the Ask panel", () => {
  it("introduces itself with four suggestions that ask", async () => {
    const { ask, waiting } = scriptedAsk();
    const { root } = await panel({ view: meeting("A"), ask });
    expect(root.querySelector("h3")!.textContent).toBe("Ask anything about this meeting");
    expect([...root.querySelectorAll(".meeting-ask__suggestion")].map((b) => b.textContent)).toEqual(SUGGESTIONS);
    await act(async () => button(root, "What did we decide?").click());
    expect(ask).toHaveBeenCalledWith("A", "What did we decide?");
    expect(root.querySelector('[role="status"]')!.getAttribute("aria-label")).toBe("Answering");
    await act(async () => waiting[0]!.settle({ status: "ok", data: null }));
    expect(root.querySelector('[role="status"]')).toBeNull();
  });

  it("offers no suggestions and takes nothing while asking is unavailable", async () => {
    const { ask } = scriptedAsk();
    const { root } = await panel({ view: meeting("A"), ask, available: false });
    expect(root.querySelectorAll(".meeting-ask__suggestion")).toHaveLength(0);
    expect(field(root).disabled).toBe(true);
    expect(field(root).placeholder).toBe("Available once there’s a transcript");
  });

  it("sends on Enter, not on Shift+Enter or a blank field, and keeps at most 600 characters", async () => {
    const { ask } = scriptedAsk();
    const { root } = await panel({ view: meeting("A"), ask });
    await typeQuestion(root, "   ");
    await enter(root);
    expect(button(root, "Ask").disabled).toBe(true);
    await typeQuestion(root, "x".repeat(601));
    expect(field(root).value).toHaveLength(600);
    expect(field(root).maxLength).toBe(600);
    await enter(root, true);
    expect(ask).not.toHaveBeenCalled();
    await enter(root);
    expect(ask).toHaveBeenCalledWith("A", "x".repeat(600));
    expect(field(root).value).toBe("");
  });

  it("ties the pending question and the failure to their meeting", async () => {
    const { ask, waiting } = scriptedAsk();
    const { root, render } = await panel({ view: meeting("A"), ask });
    await typeQuestion(root, "Who owns the docs?");
    await enter(root);
    await render({ view: meeting("B") });
    expect(root.querySelector(".meeting-ask__question")).toBeNull();
    await typeQuestion(root, "And the budget?");
    await enter(root);
    await render({ view: meeting("A") });
    expect(root.querySelector('[role="status"]')).toBeNull();
    await act(async () => waiting[0]!.settle({ status: "error", error: "The local model is busy." }));
    expect(root.querySelector('[role="alert"]')!.textContent).toBe("The local model is busy.");
    expect(field(root).value).toBe("Who owns the docs?");
    await render({ view: meeting("B") });
    expect(root.querySelector('[role="alert"]')).toBeNull();
    expect(root.querySelector(".meeting-ask__question")!.textContent).toBe("And the budget?");
    await typeQuestion(root, "Something new");
    await act(async () => waiting[1]!.settle({ status: "error", error: "No answer." }));
    expect(field(root).value).toBe("Something new");
    expect(root.querySelector('[role="alert"]')!.textContent).toBe("No answer.");
  });

  it("draws the thread as text, clears it and closes", async () => {
    const clear = vi.fn(async () => ({ status: "ok" as const, data: null }));
    const onClose = vi.fn();
    const chat: Chat = [
      { role: "user", content: "<b>What</b> now?", atMs: 1 },
      { role: "assistant", content: "Two points:\n- <img src=x> [2]\n* second\nThanks", atMs: 2 },
    ];
    const { root } = await panel({ view: meeting("A", chat), clear, onClose });
    expect(root.querySelector(".meeting-ask__question")!.textContent).toBe("<b>What</b> now?");
    expect(root.querySelectorAll("b, img")).toHaveLength(0);
    expect([...root.querySelector(".meeting-ask__answer")!.children].map((e) => e.tagName)).toEqual(["P", "UL", "P"]);
    await act(async () => button(root, "Clear").click());
    expect(clear).toHaveBeenCalledWith("A");
    await act(async () => button(root, "Close").click());
    expect(onClose).toHaveBeenCalled();
  });

  it("asks a seed once, when asking becomes available", async () => {
    const { ask } = scriptedAsk();
    const seed: AskSeed = { key: 1, text: "What changed?" };
    const { render } = await panel({ view: meeting("A"), ask, seed, available: false });
    expect(ask).not.toHaveBeenCalled();
    await render({ available: true });
    await render({ available: true, seed: { ...seed } });
    expect(ask.mock.calls).toEqual([["A", "What changed?"]]);
  });
});

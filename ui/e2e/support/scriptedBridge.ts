// A page's bridge socket answered by the test instead of the core, for a page driven by events
// the test chooses: the page itself is the real front end the core serves; its commands are
// answered from a table (anything else fails as an unknown command would) and events are pushed
// by the test.
import type { Page } from "playwright-core";

export type Answer = { ok: true; data: unknown } | { ok: false; error: string };

export interface ScriptedBridge {
  /** Every command the page called, in order, with its arguments. */
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  /** The answer a command gets from now on (a function sees the arguments). */
  answer(cmd: string, answer: Answer | ((args: Record<string, unknown>) => Answer)): void;
  /** Sends an event the page listens to, as the core would (source "core"). */
  event(event: string, payload: unknown): Promise<void>;
  /** Events the page emitted. */
  emitted: Array<{ event: string; payload: unknown }>;
}

export async function scriptBridge(page: Page, label: string): Promise<ScriptedBridge> {
  const answers = new Map<string, Answer | ((args: Record<string, unknown>) => Answer)>();
  const listening = new Set<string>();
  const calls: ScriptedBridge["calls"] = [];
  const emitted: ScriptedBridge["emitted"] = [];
  let send: ((frame: unknown) => void) | null = null;
  await page.routeWebSocket(/\/bridge\?/, (ws) => {
    send = (frame) => ws.send(JSON.stringify(frame));
    send({ kind: "hello", label, version: "test" });
    ws.onMessage((message) => {
      if (typeof message !== "string") return;
      const frame = JSON.parse(message) as Record<string, unknown>;
      if (frame.kind === "listen") listening.add(frame.event as string);
      else if (frame.kind === "unlisten") listening.delete(frame.event as string);
      else if (frame.kind === "emit") emitted.push({ event: frame.event as string, payload: frame.payload });
      else if (frame.kind === "invoke") {
        const args = (frame.args ?? {}) as Record<string, unknown>;
        calls.push({ cmd: frame.cmd as string, args });
        const scripted = answers.get(frame.cmd as string);
        const answer = typeof scripted === "function" ? scripted(args) : (scripted ?? { ok: false, error: `unknown command ${frame.cmd}` });
        send!({ kind: "reply", id: frame.id, ...answer });
      }
    });
  });
  return {
    calls,
    emitted,
    answer: (cmd, answer) => void answers.set(cmd, answer),
    event: async (event, payload) => {
      // The page hears only what it listens to, as from the core.
      const deadline = Date.now() + 10_000;
      while (!listening.has(event)) {
        if (Date.now() > deadline) throw new Error(`the page never listened to ${event}`);
        await new Promise((r) => setTimeout(r, 20));
      }
      send!({ kind: "event", event, payload, source: "core" });
    },
  };
}

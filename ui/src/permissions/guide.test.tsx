// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mount, unmountAll } from "../testing/dom";
import { afterCheck } from "./guide";
import { PermissionGuide, type GuidePort } from "./PermissionGuide";
import type { PermissionRow } from "./rows";

const row = (id: string, status: string): PermissionRow => ({ id, status, required: true, detail: "" });

describe("a guide check", () => {
  it.each([
    { name: "granted is done", status: "granted", open: true, from: 0, verdict: "done", gone: 0 },
    { name: "relaunch needed is done", status: "relaunchRequired", open: false, from: 1, verdict: "done", gone: 0 },
    { name: "settings running resets the count", status: "denied", open: true, from: 1, verdict: "wait", gone: 0 },
    { name: "the first check without settings waits", status: "denied", open: false, from: 0, verdict: "wait", gone: 1 },
    { name: "the second check without settings closes", status: "denied", open: false, from: 1, verdict: "close", gone: 2 },
  ])("$name", ({ status, open, from, verdict, gone }) => {
    const [next, said] = afterCheck({ done: false, goneChecks: from }, "microphone", [row("accessibility", "granted"), row("microphone", status)], open);
    expect(said).toBe(verdict);
    expect(next.goneChecks).toBe(gone);
  });

  it("a done guide ignores later checks", () => {
    expect(afterCheck({ done: true, goneChecks: 0 }, "microphone", [row("microphone", "denied")], false)).toEqual([{ done: true, goneChecks: 0 }, "wait"]);
  });
});

describe("the guide page", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    unmountAll();
    vi.useRealTimers();
  });

  function port(script: Array<{ status: string; open: boolean }>) {
    const calls: boolean[] = [];
    let i = 0;
    const next = () => script[Math.min(i, script.length - 1)]!;
    const p: GuidePort = {
      rows: async () => [row("microphone", next().status)],
      settingsOpen: async () => {
        const open = next().open;
        i++;
        return open;
      },
      close: async (back) => void calls.push(back),
    };
    return { p, calls };
  }
  const tick = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

  it("closes after two checks without System Settings, without bringing Sorvane back", async () => {
    const { p, calls } = port([{ status: "denied", open: true }, { status: "denied", open: false }]);
    const root = await mount(<PermissionGuide id="microphone" port={p} />);
    await tick(0);
    expect(root.querySelector("h1")?.textContent).toBe("Turn on Sorvane");
    await tick(1_000);
    expect(calls).toEqual([]);
    await tick(1_000);
    expect(calls).toEqual([false]);
  });

  it("an automation row names the application and its switch under Sorvane", async () => {
    const { p } = port([{ status: "denied", open: true }]);
    const root = await mount(<PermissionGuide id="automationSpotify" port={p} />);
    await tick(0);
    expect(root.querySelector("h1")?.textContent).toBe("Turn on Spotify");
    expect(root.querySelector(".guide__head p")?.textContent).toBe("Privacy & Security › Automation › Sorvane");
    expect(root.querySelector(".guide__steps")?.textContent).toBe("Find Sorvane in the list.Turn on Spotify under it.");
  });

  it.each([
    ["microphone", "Sorvane can hear you now", "This closes on its own once it’s on."],
    ["accessibility", "Sorvane can type for you now", "macOS may ask for your password. This closes on its own once it’s on."],
  ])("%s: once granted, the done view %s, then it closes 1.5 s later bringing Sorvane back", async (id, headline, foot) => {
    const { p, calls } = port([{ status: "denied", open: true }]);
    let status = "denied";
    const root = await mount(<PermissionGuide id={id} port={{ ...p, rows: async () => [row(id, status)] }} />);
    await tick(0);
    expect(root.querySelector(".guide__foot")?.textContent).toBe(foot);
    status = "granted";
    await tick(1_000);
    expect(root.querySelector('[role="status"] h1')?.textContent).toBe(headline);
    await tick(1_400);
    expect(calls).toEqual([]);
    await tick(100);
    expect(calls).toEqual([true]);
  });

  it("an id without texts shows nothing and never checks", async () => {
    const { p } = port([{ status: "denied", open: false }]);
    const rows = vi.spyOn(p, "rows");
    const root = await mount(<PermissionGuide id="somethingNew" port={p} />);
    await tick(3_000);
    expect(root.textContent).toBe("");
    expect(root.querySelector(".guide.is-empty")).not.toBeNull();
    expect(rows).not.toHaveBeenCalled();
  });
});

// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "../bridge";
import { mount, unmountAll } from "../testing/dom";
import { checkForUpdates, installUpdate, resetUpdateCheckForTests, useUpdateCheck } from "./updates";

vi.mock("../bridge", () => ({
  invoke: vi.fn(),
  listen: vi.fn(async () => () => {}),
}));

function Probe({ name }: { name: string }) {
  const state = useUpdateCheck();
  return <span data-probe={name}>{`${state.checking}|${state.result}|${state.message}`}</span>;
}
const shown = (name: string) => document.querySelector(`[data-probe="${name}"]`)?.textContent;
const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

beforeEach(() => {
  vi.useFakeTimers();
  resetUpdateCheckForTests();
});
afterEach(() => {
  unmountAll();
  vi.useRealTimers();
  vi.mocked(invoke).mockReset();
});

describe("a window's update check", () => {
  it.each([
    { name: "nothing newer", answer: { status: "ok", data: null }, after: "false|current|" },
    { name: "an update", answer: { status: "ok", data: { version: "1.0.16", notes: null } }, after: "false||" },
    { name: "a failure", answer: { status: "error", error: "the feed is down" }, after: "false|error|the feed is down" },
  ])("$name: every control of the window sees it, for 10 s", async ({ answer, after }) => {
    let finish!: (a: typeof answer) => void;
    vi.mocked(invoke).mockImplementation(
      () =>
        new Promise((resolve, reject) => {
          finish = (a) => ("error" in a ? reject(a.error) : resolve(a.data));
        }) as never,
    );
    await mount(
      <>
        <Probe name="a" />
        <Probe name="b" />
      </>,
    );
    let running!: Promise<void>;
    await act(async () => {
      running = checkForUpdates();
    });
    expect(shown("a")).toBe("true||");
    expect(shown("b")).toBe("true||");
    // A second click while the check runs does nothing.
    await act(async () => void (await checkForUpdates()));
    expect(vi.mocked(invoke)).toHaveBeenCalledTimes(1);
    await act(async () => {
      finish(answer);
      await running;
    });
    expect(shown("a")).toBe(after);
    expect(shown("b")).toBe(after);
    await advance(9_999);
    expect(shown("a")).toBe(after);
    await advance(1);
    expect(shown("a")).toBe("false||");
  });

  it("a new check cancels the pending reset of the last one", async () => {
    vi.mocked(invoke).mockResolvedValue(null as never);
    await mount(<Probe name="a" />);
    await act(async () => void (await checkForUpdates()));
    await advance(9_000);
    await act(async () => void (await checkForUpdates()));
    await advance(2_000);
    expect(shown("a")).toBe("false|current|");
    await advance(8_000);
    expect(shown("a")).toBe("false||");
  });

  it.each([
    { answer: { status: "ok", data: null }, text: "" },
    { answer: { status: "error", error: "No update is ready." }, text: "No update is ready." },
  ])("installing answers $text", async ({ answer, text }) => {
    vi.mocked(invoke).mockImplementation(async () => {
      if ("error" in answer) throw answer.error;
      return answer.data as never;
    });
    expect(await installUpdate()).toBe(text);
    expect(vi.mocked(invoke)).toHaveBeenCalledWith("update_install");
  });
});

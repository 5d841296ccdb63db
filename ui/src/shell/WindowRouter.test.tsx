// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { renderToString } from "react-dom/server";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { CallResult } from "../bridge";
import { WindowRouter } from "./WindowRouter";

const bridgeCall = vi.hoisted(() => vi.fn<(cmd: string) => Promise<CallResult<unknown>>>());

vi.mock("../bridge", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../bridge")>()),
  call: bridgeCall,
}));

let root: Root | null = null;

beforeAll(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = "";
  bridgeCall.mockReset();
});

async function renderAt(search: string): Promise<HTMLElement> {
  window.history.replaceState(null, "", `/index.html${search}`);
  const container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  await act(async () => root!.render(<WindowRouter />));
  return container;
}

function views(container: HTMLElement): string[] {
  return [...container.querySelectorAll("[data-window-view]")].map((el) => el.getAttribute("data-window-view")!);
}

describe("WindowRouter", () => {
  it("renders nothing before it has read the label", () => {
    window.history.replaceState(null, "", "/index.html?label=visualizer&t=0123");
    expect(renderToString(<WindowRouter />)).toBe("");
  });

  it.each([
    { search: "?label=visualizer&t=00", view: "overlay" },
    { search: "?t=00&label=tray-popover", view: "tray-popover" },
    { search: "?label=permission-guide&t=00", view: "permission-guide" },
    { search: "?label=recorder&t=00", view: "recorder" },
    { search: "?label=main&t=00", view: "main" },
    { search: "?label=Visualizer&t=00", view: "main" },
    { search: "?label=recorder%20&t=00", view: "main" },
    { search: "?label=settings&t=00", view: "main" },
    { search: "?label=constructor&t=00", view: "main" },
    { search: "?label=__proto__&t=00", view: "main" },
    { search: "?t=00", view: "main" },
    { search: "", view: "main" },
  ])("label from $search shows the $view view", async ({ search, view }) => {
    bridgeCall.mockResolvedValue({ status: "ok", data: "1.0.15" });
    const container = await renderAt(search);
    expect(views(container)).toEqual([view]);
  });

  it.each([
    { answer: { status: "ok", data: "1.0.15" } as const, text: "1.0.15", state: "ready" },
    {
      answer: { status: "error", error: "Command plugin:app|version not allowed by ACL" } as const,
      text: "Command plugin:app|version not allowed by ACL",
      state: "error",
    },
  ])("main view shows what the core answered for the version ($state)", async ({ answer, text, state }) => {
    bridgeCall.mockResolvedValue(answer);
    const container = await renderAt("?label=main&t=00");
    const version = container.querySelector('[data-testid="app-version"]')!;
    expect(bridgeCall).toHaveBeenCalledWith("plugin:app|version");
    expect(container.querySelector("h1")?.textContent).toBe("Sorvane");
    expect(version.textContent).toBe(text);
    expect(version.getAttribute("data-state")).toBe(state);
  });
});

// @vitest-environment jsdom
import { act } from "react";
import { renderToString } from "react-dom/server";
import { afterEach, describe, expect, it, vi } from "vitest";
import { invoke } from "../bridge";
import { mount, unmountAll } from "../testing/dom";
import { WindowRouter } from "./WindowRouter";

// The core is not there: every command fails as it does before the account commands exist.
vi.mock("../bridge", async (importOriginal) => ({
  currentWindowLabel: (await importOriginal<typeof import("../bridge")>()).currentWindowLabel,
  invoke: vi.fn(async (cmd: string) => {
    throw `command ${cmd} not found`;
  }),
  invokePlugin: vi.fn(async (cmd: string) => {
    throw `command ${cmd} not found`;
  }),
  listen: vi.fn(async () => () => {}),
  emit: vi.fn(async () => {}),
}));

afterEach(() => {
  unmountAll();
  vi.mocked(invoke).mockClear();
});

async function renderAt(search: string): Promise<HTMLElement> {
  window.history.replaceState(null, "", `/index.html${search}`);
  const root = await mount(<WindowRouter />);
  await act(async () => {});
  return root;
}

const views = (root: HTMLElement) => [...root.querySelectorAll("[data-window-view]")].map((el) => el.getAttribute("data-window-view"));
const commands = () => vi.mocked(invoke).mock.calls.map(([cmd]) => cmd);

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
    expect(views(await renderAt(search))).toEqual([view]);
  });

  it.each([
    { label: "main", focused: true },
    { label: "mistyped", focused: false },
  ])("the $label window gets the gate, which asks for the session", async ({ label, focused }) => {
    const root = await renderAt(`?label=${label}&t=00`);
    expect(root.querySelector("[data-gate-screen]")?.getAttribute("data-gate-screen")).toBe("signIn");
    expect(root.querySelector('[role="alert"]')?.textContent).toBe("Sorvane could not load your account. Check your connection and try again.");
    expect(commands()).toContain("native_auth_get_session");
    // Only the window "main" is brought forward when the sign-in screen shows.
    expect(commands().includes("open_settings_window")).toBe(focused);
    // The appearance is applied before anything is read back.
    expect(document.documentElement.getAttribute("data-chrome-theme")).toBe("dark");
  });

  it("the overlay turns the tint layer off; the main window keeps it", async () => {
    await renderAt("?label=visualizer&t=00");
    expect(document.documentElement.getAttribute("data-chrome-tint")).toBe("off");
    unmountAll();
    await renderAt("?label=main&t=00");
    expect(document.documentElement.hasAttribute("data-chrome-tint")).toBe(false);
    expect(commands()).toContain("sync_native_window_chrome");
  });
});

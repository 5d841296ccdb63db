// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "../bridge";
import { click, mount, unmountAll } from "../testing/dom";
import { AccountMenuUpdateItem, SidebarUpdateButton, UpdateCheckingMark } from "./UpdateControls";
import { checkForUpdates, resetUpdateCheckForTests } from "./updates";

vi.mock("../bridge", () => ({
  invoke: vi.fn(),
  listen: vi.fn(async () => () => {}),
}));

const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
const ready = { version: "1.0.16", notes: null };

// Answers each command from a queue of promises the test settles.
let pending: Map<string, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>;
beforeEach(() => {
  vi.useFakeTimers();
  resetUpdateCheckForTests();
  pending = new Map();
  vi.mocked(invoke).mockImplementation(
    (cmd: string) => new Promise((resolve, reject) => pending.set(cmd, { resolve, reject })) as never,
  );
});
afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

async function settle(cmd: string, outcome: { data: unknown } | { error: string }) {
  await act(async () => {
    const p = pending.get(cmd)!;
    if ("error" in outcome) p.reject(outcome.error);
    else p.resolve(outcome.data);
  });
}

describe("the sidebar's update button", () => {
  it("is there only with a ready update, says Updating… then can't restart for 4 s", async () => {
    const empty = await mount(<SidebarUpdateButton ready={null} />);
    expect(empty.querySelector(".nav-update-button")).toBeNull();
    const root = await mount(<SidebarUpdateButton ready={ready} />);
    const button = root.querySelector<HTMLButtonElement>(".nav-update-button")!;
    expect(button.textContent).toBe("Update to 1.0.16");
    expect(button.title).toBe("Installs the update and restarts Sorvane");
    await click(button);
    expect(button.textContent).toBe("Updating…");
    expect(button.disabled).toBe(true);
    await settle("update_install", { error: "Finish dictating, recording or importing first." });
    expect(button.textContent).toBe("Can’t restart right now");
    expect(button.title).toBe("Finish dictating, recording or importing first.");
    expect(button.disabled).toBe(false);
    await advance(3_999);
    expect(button.textContent).toBe("Can’t restart right now");
    await advance(1);
    expect(button.textContent).toBe("Update to 1.0.16");
    expect(button.title).toBe("Installs the update and restarts Sorvane");
  });
});

describe("the account menu's update item and the checking mark", () => {
  it.each([
    { name: "nothing known", ready: null, outcome: null, label: "Check for updates", note: "", title: "" },
    { name: "an update ready", ready, outcome: null, label: "Update and Restart", note: "1.0.16", title: "" },
    { name: "a check found nothing", ready: null, outcome: { data: null }, label: "Check for updates", note: "Up to date", title: "" },
    {
      name: "a check failed",
      ready: null,
      outcome: { error: "the feed is down" },
      label: "Check for updates",
      note: "Couldn’t check",
      title: "the feed is down",
    },
  ])("$name", async ({ ready: staged, outcome, label, note, title }) => {
    const root = await mount(
      <>
        <UpdateCheckingMark />
        <AccountMenuUpdateItem ready={staged} onClose={() => {}} />
      </>,
    );
    if (outcome) {
      await act(async () => void checkForUpdates());
      const item = root.querySelector<HTMLButtonElement>("[role=menuitem]")!;
      expect(item.disabled).toBe(true);
      expect(item.querySelector(".account-menu__note")?.textContent).toBe("Checking…");
      const mark = root.querySelector('.update-checking[role="status"]');
      expect(mark?.getAttribute("title")).toBe("Checking for updates…");
      expect(mark?.getAttribute("aria-label")).toBe("Checking for updates");
      await settle("update_check", outcome);
    }
    expect(root.querySelector(".update-checking")).toBeNull();
    const item = root.querySelector<HTMLButtonElement>("[role=menuitem]")!;
    expect(item.disabled).toBe(false);
    expect(item.querySelector("span:not(.account-menu__note)")?.textContent).toBe(label);
    expect(item.querySelector(".account-menu__note")?.textContent ?? "").toBe(note);
    expect(item.getAttribute("title") ?? "").toBe(title);
  });

  it.each([
    { name: "installs a ready update", staged: ready, command: "update_install" },
    { name: "checks when none is ready", staged: null, command: "update_check" },
  ])("a click closes the menu, then $name", async ({ staged, command }) => {
    const onClose = vi.fn();
    const root = await mount(<AccountMenuUpdateItem ready={staged} onClose={onClose} />);
    await click(root.querySelector("[role=menuitem]")!);
    expect(onClose).toHaveBeenCalledOnce();
    expect(vi.mocked(invoke)).toHaveBeenCalledWith(command);
  });
});

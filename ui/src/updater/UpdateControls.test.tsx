// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "../bridge";
import { click, mount, unmountAll } from "../testing/dom";
import {
  AboutUpdatesRow,
  AccountMenuUpdateItem,
  SidebarUpdateButton,
  TrayCheckRow,
  TrayUpdateButton,
  UpdateCheckingMark,
} from "./UpdateControls";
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

describe("the About section's Updates row", () => {
  const text = (root: HTMLElement) => root.querySelector(".settings-row__description > span")?.textContent;
  const error = (root: HTMLElement) => root.querySelector(".sm-error")?.textContent ?? "";
  const button = (root: HTMLElement) => root.querySelector<HTMLButtonElement>(".settings-row__control button")!;

  it.each([
    { name: "nothing known", outcome: null, shows: "Sorvane checks for updates on its own and downloads them in the background.", error: "" },
    { name: "a check found nothing", outcome: { data: null }, shows: "Sorvane is up to date.", error: "" },
    {
      name: "a check failed",
      outcome: { error: "the feed is down" },
      shows: "Sorvane checks for updates on its own and downloads them in the background.",
      error: "the feed is down",
    },
  ])("without an update: $name", async ({ outcome, shows, error: line }) => {
    const root = await mount(<AboutUpdatesRow ready={null} />);
    expect(root.querySelector(".settings-row__label")?.textContent).toBe("Updates");
    if (outcome) {
      await click(button(root));
      expect(text(root)).toBe("Checking…");
      expect(button(root).disabled).toBe(true);
      await settle("update_check", outcome);
    }
    expect(text(root)).toBe(shows);
    expect(error(root)).toBe(line);
    expect(button(root).textContent).toBe("Check for updates");
    expect(button(root).disabled).toBe(false);
  });

  it("with an update: installs, and shows the install error", async () => {
    const root = await mount(<AboutUpdatesRow ready={ready} />);
    expect(text(root)).toBe("Version 1.0.16 is ready. Sorvane restarts to finish.");
    expect(button(root).textContent).toBe("Update and Restart");
    expect(button(root).className).toContain("is-primary");
    await click(button(root));
    await settle("update_install", { error: "No update is ready." });
    expect(error(root)).toBe("No update is ready.");
  });
});

describe("the menu-bar popover's update controls", () => {
  it("the install button says Updating…, then can't restart until the next click", async () => {
    const none = await mount(<TrayUpdateButton ready={null} />);
    expect(none.querySelector(".tray-update-button")).toBeNull();
    const root = await mount(<TrayUpdateButton ready={ready} />);
    const button = root.querySelector<HTMLButtonElement>(".tray-update-button")!;
    const label = () => button.querySelector("span:not(.tray-update-button__version)")?.textContent;
    expect(label()).toBe("Update and Restart");
    expect(button.querySelector(".tray-update-button__version")?.textContent).toBe("1.0.16");
    await click(button);
    expect(label()).toBe("Updating…");
    expect(button.disabled).toBe(true);
    await settle("update_install", { error: "Finish dictating, recording or importing first." });
    expect(label()).toBe("Can’t restart right now");
    expect(button.title).toBe("Finish dictating, recording or importing first.");
    await advance(60_000);
    expect(label()).toBe("Can’t restart right now");
    await click(button);
    expect(label()).toBe("Updating…");
  });

  it("the check row shows only without an update, and the check's outcome", async () => {
    const hidden = await mount(<TrayCheckRow ready={ready} />);
    expect(hidden.querySelector(".tray-check-row")).toBeNull();
    const root = await mount(<TrayCheckRow ready={null} />);
    const row = root.querySelector<HTMLButtonElement>(".tray-check-row")!;
    expect(row.textContent).toBe("Check for Updates…");
    await click(row);
    expect(row.querySelector(".tray-menu__value")?.textContent).toBe("Checking…");
    await settle("update_check", { error: "offline" });
    expect(row.querySelector(".tray-menu__value")?.textContent).toBe("Couldn’t check");
    expect(row.title).toBe("offline");
  });
});

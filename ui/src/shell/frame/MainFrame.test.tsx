// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { emit, invoke, invokePlugin, listen } from "../../bridge";
import { byText, click, fire, key, mount, unmountAll } from "../../testing/dom";
import { MemoryStore } from "../../testing/memoryStore";
import { ScriptedPort } from "../../testing/scriptedAccount";
import type { AccountState, Session } from "../../account/gate/account";
import { SignInGate } from "../../account/gate/SignInGate";
import { resetPlatformInfoForTests } from "../../platform/platformInfo";
import { isOpenSettingsShortcut, MainFrame } from "./MainFrame";

vi.mock("../../bridge", () => ({
  invoke: vi.fn(async () => null),
  call: vi.fn(async () => ({ status: "error", error: "not in this test" })),
  invokePlugin: vi.fn(async () => null),
  listen: vi.fn(async () => () => {}),
  emit: vi.fn(async () => {}),
}));

afterEach(() => {
  unmountAll();
  // A test that loaded another platform's record leaves its words behind otherwise.
  resetPlatformInfoForTests();
  vi.mocked(invokePlugin).mockClear();
  vi.mocked(emit).mockClear();
  vi.mocked(invoke).mockReset();
  vi.mocked(invoke).mockImplementation(async () => null);
});

const ada: Session = { user: { id: "u-ada", email: "ada@example.com", displayName: "Ada Lovelace" }, generation: 1 };
const settle = () => act(async () => {});

async function signedInFrame(accountState: AccountState = { profile: { display_name: "blue_river-team" } }) {
  const port = new ScriptedPort();
  port.sessions = [ada];
  port.accountStates = [accountState];
  const store = new MemoryStore();
  const root = await mount(
    <SignInGate store={store} isMainWindow port={port}>
      <MainFrame store={store} />
    </SignInGate>,
  );
  await settle();
  expect(root.querySelector("[data-window-frame]")).not.toBeNull();
  return { root, port };
}

const openSection = () => document.querySelector('[role="dialog"][aria-label="Settings"]')?.getAttribute("data-section") ?? null;
const commaKey = (meta = true) => key(window, ",", { metaKey: meta, ctrlKey: !meta });

async function openMenu(root: HTMLElement) {
  await click(root.querySelector(".account-button")!);
  return document.querySelector<HTMLElement>('[role="menu"][aria-label="Account"]')!;
}

describe("the main window frame", () => {
  it("shows the pages in order and switches between them", async () => {
    const { root } = await signedInFrame();
    const entries = [...root.querySelectorAll(".nav-item")].map((e) => e.textContent);
    expect(entries).toEqual(["Home", "Dictionary", "Cues", "Notes", "Meetings", "Style", "Zoviririz"]);
    expect(root.querySelector("[data-page-shown]")?.getAttribute("data-page-shown")).toBe("home");
    await click(byText(root, ".nav-item", "Cues")!);
    expect(root.querySelector("[data-page-shown]")?.getAttribute("data-page-shown")).toBe("snippets");
    expect(root.querySelector(".nav-item.active")?.textContent).toBe("Cues");
  });

  it("shows the short name and initials of the profile's display name", async () => {
    const { root } = await signedInFrame();
    expect(root.querySelector(".account-button__name")?.textContent).toBe("blue");
    expect(root.querySelector(".account-button .avatar--initials")?.textContent).toBe("BR");
    expect(root.querySelector(".account-button")?.getAttribute("title")).toBe("Account and settings (⌘,)");
  });

  it.each([
    { name: "Command+comma", init: { metaKey: true }, opens: true },
    { name: "Control+comma", init: { ctrlKey: true }, opens: true },
    { name: "with Shift", init: { metaKey: true, shiftKey: true }, opens: false },
    { name: "with Option", init: { metaKey: true, altKey: true }, opens: false },
    { name: "comma alone", init: {}, opens: false },
  ])("the settings shortcut: $name", ({ init, opens }) => {
    expect(isOpenSettingsShortcut({ key: ",", metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...init })).toBe(opens);
  });

  it("Command+comma opens the last section chosen", async () => {
    const { root } = await signedInFrame();
    await commaKey();
    expect(openSection()).toBe("general");
    await key(window, "Escape");
    expect(openSection()).toBeNull();
    const menu = await openMenu(root);
    await click(byText(menu, "[role=menuitem]", "Appearance")!);
    expect(openSection()).toBe("appearance");
    await click(document.querySelector('[aria-label="Close settings"]')!);
    await commaKey(false);
    expect(openSection()).toBe("appearance");
    // Already open: re-opens the last section.
    await commaKey();
    expect(openSection()).toBe("appearance");
  });

  it("the developer section is only for developers", async () => {
    const { root } = await signedInFrame({ profile: { display_name: "Dev", is_developer: true } });
    const menu = await openMenu(root);
    expect([...menu.querySelectorAll("[role=menuitem]")].map((e) => e.textContent)).toEqual([
      "My Details",
      "General",
      "Shortcuts",
      "Appearance",
      "Privacy & Data",
      "Permissions & System",
      "Developer",
      "Check for updates",
      "About Sorvane",
      "Sign out",
      "Quit Sorvane",
    ]);
    unmountAll();
    const plain = await signedInFrame({ profile: { display_name: "Plain" } });
    const plainMenu = await openMenu(plain.root);
    expect(byText(plainMenu, "[role=menuitem]", "Developer")).toBeUndefined();
  });

  it("Quit Sorvane in the account menu quits the program, as the status icon's popover does", async () => {
    const { root } = await signedInFrame();
    await click(byText(await openMenu(root), "[role=menuitem]", "Quit Sorvane")!);
    expect(vi.mocked(invoke).mock.calls.map((c) => c[0])).toContain("quit_app");
  });

  it("the account menu wraps the focus with the arrows and closes on Escape", async () => {
    const { root } = await signedInFrame();
    const menu = await openMenu(root);
    const items = [...menu.querySelectorAll<HTMLElement>("[role=menuitem]")];
    expect(document.activeElement).toBe(items[0]);
    await key(menu, "ArrowUp");
    expect(document.activeElement).toBe(items.at(-1));
    await key(menu, "ArrowDown");
    expect(document.activeElement).toBe(items[0]);
    await key(window, "Escape");
    expect(document.querySelector('[role="menu"][aria-label="Account"]')).toBeNull();
  });

  it("Sign out asks first; Cancel keeps the session, Sign out ends it", async () => {
    const { root, port } = await signedInFrame({ profile: { display_name: "Ada" } });
    await click(byText(await openMenu(root), "[role=menuitem]", "Sign out")!);
    const dialog = document.querySelector<HTMLElement>('[role="alertdialog"]')!;
    expect(dialog.querySelector("h2")?.textContent).toBe("Sign out of Sorvane?");
    expect(dialog.textContent).toContain("You're signed in as ada@example.com. You can sign back in at any time.");
    expect([...dialog.querySelectorAll("button")].map((b) => `${b.textContent}:${b.className}`)).toEqual([
      "Cancel:kit-button is-secondary",
      "Sign out:kit-button is-danger",
    ]);
    await key(window, "Escape");
    expect(document.querySelector('[role="alertdialog"]')).toBeNull();
    expect(port.count("signOut")).toBe(0);

    await click(byText(await openMenu(root), "[role=menuitem]", "Sign out")!);
    await click(byText(document.body, '[role="alertdialog"] button', "Sign out")!);
    await settle();
    expect(port.count("signOut")).toBe(1);
    expect(root.querySelector("[data-gate-screen]")?.getAttribute("data-gate-screen")).toBe("signIn");
  });

  it("presses in the top strip drag the window, except on controls", async () => {
    const { root } = await signedInFrame();
    const drags = () => vi.mocked(invokePlugin).mock.calls.filter(([cmd]) => cmd === "plugin:window|start_dragging").length;
    const top = root.querySelector<HTMLElement>(".sidebar__top")!;
    await fire(top, new MouseEvent("mousedown", { bubbles: true, button: 0, clientY: 10 }));
    // One drag for one press, although the frame and the block both handle it.
    expect(drags()).toBe(1);
    await fire(root.querySelector(".nav-item")!, new MouseEvent("mousedown", { bubbles: true, button: 0, clientY: 10 }));
    await fire(top, new MouseEvent("mousedown", { bubbles: true, button: 2, clientY: 10 }));
    expect(drags()).toBe(1);
  });

  const macOS = {
    platform: "macos",
    displayName: "macOS",
    defaultHotkeys: { dictation: "Option+Space", command: "Option+Shift+Space", translate: "Control+Shift+Space" },
    capabilities: { advancedHotkeys: true, fnHotkey: true, richClipboard: true, mediaControl: true, taskbarVisibility: false },
  };
  it.each([
    { name: "a Mac missing a required permission", platform: macOS, status: "denied", required: true, shown: true },
    { name: "a Mac with everything allowed", platform: macOS, status: "granted", required: true, shown: false },
    { name: "a Mac missing only an optional one", platform: macOS, status: "denied", required: false, shown: false },
    { name: "a required permission the Mac cannot give", platform: macOS, status: "unavailable", required: true, shown: false },
    { name: "Windows missing a required permission", platform: { ...macOS, platform: "windows", displayName: "Windows" }, status: "denied", required: true, shown: false },
  ])("first-run permission screen: $name", async ({ platform, status, required, shown }) => {
    vi.mocked(invoke).mockImplementation((async (cmd: string) => {
      if (cmd === "get_platform_info") return platform;
      if (cmd === "get_platform_permissions_status") return [{ id: "microphone", status, required, detail: "" }];
      return null;
    }) as typeof invoke);
    const port = new ScriptedPort();
    port.sessions = [ada];
    port.accountStates = [{ profile: { display_name: "Ada" } }];
    const store = new MemoryStore();
    const root = await mount(
      <SignInGate store={store} isMainWindow port={port}>
        <MainFrame store={store} />
      </SignInGate>,
    );
    await settle();
    await settle();
    expect(root.querySelector("[data-permission-setup]") !== null).toBe(shown);
    if (!shown) return;
    expect(root.querySelector(".setup__title")?.textContent).toBe("Let Sorvane hear you");
    expect(byText(root, "button", "Open System Settings")).toBeDefined();
    await click(byText(root, "button", "Set Up Later")!);
    await settle();
    // Dismissed for the life of the window, although the permission is still missing.
    expect(root.querySelector("[data-permission-setup]")).toBeNull();
    expect(root.querySelector("[data-window-frame]")).not.toBeNull();
  });

  it("a write the store refuses shows an error and the value the store holds", async () => {
    const port = new ScriptedPort();
    port.sessions = [ada];
    port.accountStates = [{ profile: { display_name: "Ada" } }];
    const store = new MemoryStore({ showInDock: true, soundEffects: true });
    await mount(
      <SignInGate store={store} isMainWindow port={port}>
        <MainFrame store={store} />
      </SignInGate>,
    );
    await settle();
    await commaKey();
    await click(byText(document.body, "[data-section-id]", "Permissions & System")!);
    await settle();
    const dock = () => document.querySelector<HTMLElement>('[role="switch"][aria-label="Show in Dock"]')!;
    expect(dock().getAttribute("aria-checked")).toBe("true");

    store.failNext = { set: new Error("the disk is full") };
    await click(dock());
    await settle();
    expect(dock().getAttribute("aria-checked")).toBe("true");
    expect(document.querySelector('[role="alert"]')?.textContent).toContain("the disk is full");
    expect(vi.mocked(emit).mock.calls.filter(([event]) => event === "setting-changed")).toEqual([]);

    // The next successful write of that key clears the notice.
    await click(dock());
    await settle();
    expect(dock().getAttribute("aria-checked")).toBe("false");
    expect(store.map.get("showInDock")).toBe(false);
    expect(document.querySelector('[role="alert"]')).toBeNull();
    expect(vi.mocked(emit).mock.calls).toContainEqual(["setting-changed", { key: "showInDock", value: false }]);
  });

  it.each([
    { event: "open-settings", payload: { section: "privacy" }, section: "privacy", page: "home" },
    { event: "open-settings", payload: null, section: "general", page: "home" },
    { event: "open-settings", payload: { section: "developer" }, section: "about", page: "home" },
    { event: "account-gate-message", payload: { reason: "expired", message: "Sign in again" }, section: "details", page: "home" },
    { event: "open-zoviririz-settings", payload: null, section: null, page: "offline" },
    { event: "open-meeting", payload: { id: "m-1" }, section: null, page: "meetings" },
  ])("the event $event with $payload", async ({ event, payload, section, page }) => {
    const handlers = new Map<string, (e: { payload: unknown }) => void>();
    vi.mocked(listen).mockImplementation((async (name: string, handler: (e: { payload: unknown }) => void) => {
      handlers.set(name, handler);
      return () => void handlers.delete(name);
    }) as unknown as typeof listen);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { root } = await signedInFrame();
    if (event === "open-zoviririz-settings") await commaKey();
    await act(async () => handlers.get(event)!({ payload }));
    expect(openSection()).toBe(section);
    expect(root.querySelector("[data-page-shown]")?.getAttribute("data-page-shown")).toBe(page);
    if (event === "account-gate-message") expect(warn).toHaveBeenCalledWith("[AccountGate] expired: Sign in again");
    warn.mockRestore();
    vi.mocked(listen).mockImplementation((async () => () => {}) as typeof listen);
  });

  it("keeps the figures current on every page: the popover's refresh asks the account for them while Cues is shown", async () => {
    const handlers = new Map<string, Set<(e: { payload: unknown }) => void>>();
    vi.mocked(listen).mockImplementation((async (name: string, handler: (e: { payload: unknown }) => void) => {
      if (!handlers.has(name)) handlers.set(name, new Set());
      handlers.get(name)!.add(handler);
      return () => void handlers.get(name)!.delete(handler);
    }) as unknown as typeof listen);
    const analytics = () =>
      vi.mocked(invoke).mock.calls.filter(([cmd, args]) => cmd === "native_auth_account_operation" && (args as { operation?: string }).operation === "get_usage_analytics");
    vi.mocked(invoke).mockImplementation((async (cmd: string, args: { operation?: string }) =>
      cmd === "native_auth_account_operation" && args.operation === "get_usage_analytics" ? { days: [] } : null) as typeof invoke);
    const { root } = await signedInFrame();
    await click(byText(root, ".nav-item", "Cues")!);
    await settle();
    const before = analytics().length;
    expect(before).toBeGreaterThan(0);
    await act(async () => handlers.get("dodo-snapshot-refresh")?.forEach((h) => h({ payload: null })));
    await vi.waitFor(() => expect(analytics().length).toBeGreaterThan(before), { timeout: 3_000 });
    await vi.waitFor(() => expect(localStorage.getItem("sorvane:dodo-home:current")).toContain("u-ada"), { timeout: 3_000 });
    vi.mocked(listen).mockImplementation((async () => () => {}) as typeof listen);
  });
});

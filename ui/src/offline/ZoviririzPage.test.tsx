// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { wordsFor } from "../platform/desktopWords";
import { byText, click, key, mount, unmountAll } from "../testing/dom";
import { PIPELINES } from "./pipelines";
import { DEFAULT_STATUS, machineWords, type OfflineStatus, type PackChoice } from "./status";
import { useZoviririzStatus, type StatusPort } from "./useZoviririzStatus";
import { ZoviririzPopoverRow, ZoviririzSidebarEntry } from "./ZoviririzEntry";
import { ZoviririzPage } from "./ZoviririzPage";

afterEach(() => unmountAll());

const MAC = machineWords(wordsFor("macos"));

async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

const packs = (over: Record<string, Partial<PackChoice>> = {}): PackChoice[] =>
  PIPELINES.map((p) => ({ id: p.id, downloadBytes: 1e9, downloaded: false, cachedBytes: 0, removableBytes: 0, eligible: true, reason: "", ...over[p.id] }));

/** A core in memory: the status it reports, the calls it got, the commands that fail. */
function fakeCore(initial: Partial<OfflineStatus>, opts: { signedIn?: boolean; failing?: string[] } = {}) {
  const core = {
    status: { ...DEFAULT_STATUS, packs: packs(), ...initial } as OfflineStatus,
    calls: [] as Array<[string, unknown]>,
    handlers: new Map<string, () => void>(),
  };
  const port: StatusPort = {
    invoke: async (command, args) => {
      core.calls.push([command, args]);
      if (opts.failing?.includes(command)) throw `${command} refused`;
      if (command === "has_account_session") return opts.signedIn ?? true;
      if (command === "offline_status") return core.status;
      return null;
    },
    listen: (event, handler) => {
      core.handlers.set(event, handler);
      return () => core.handlers.delete(event);
    },
  };
  const actions = () => core.calls.filter(([c]) => !["offline_status", "has_account_session", "offline_initialize"].includes(c));
  return { core, port, actions };
}

function Page({ port }: { port: StatusPort }) {
  return <ZoviririzPage state={useZoviririzStatus(port)} words={MAC} />;
}

async function page(initial: Partial<OfflineStatus>, opts: { signedIn?: boolean; failing?: string[] } = {}) {
  const fake = fakeCore(initial, opts);
  const root = await mount(<Page port={fake.port} />);
  await settle();
  return { ...fake, root };
}

const button = (root: ParentNode, text: string) => {
  const found = byText(root, "button", text);
  if (!found) throw new Error(`no button "${text}" in ${root.textContent}`);
  return found;
};

describe("the status hook", () => {
  it("binds the engine for the signed-in user, then refreshes on every status event", async () => {
    const { core } = await page({});
    expect(core.calls.map(([c]) => c)).toEqual(["has_account_session", "offline_initialize", "offline_status"]);
    core.calls.length = 0;
    await act(async () => core.handlers.get("offline-status-changed")!());
    await settle();
    expect(core.calls.map(([c]) => c)).toEqual(["offline_status"]);
  });

  it("signed out: no binding, and the page shows that nothing is known yet", async () => {
    const { core, root } = await page({ packs: [] }, { signedIn: false });
    expect(core.calls.map(([c]) => c)).toEqual(["has_account_session", "offline_status"]);
    expect(root.textContent).toContain("Checking what this Mac can run…");
    expect(button(root, "Checking your Mac…").hasAttribute("disabled")).toBe(true);
  });
});

describe("each command from the page", () => {
  it("“Get Clear and turn on” downloads and starts Clear", async () => {
    const { root, actions } = await page({});
    await click(button(root, "Get Clear and turn on"));
    await settle();
    expect(actions()).toEqual([["offline_start", { pack: "essential-clear", download: true }]]);
  });

  it("“Pause” stops a download at 42 %", async () => {
    const { root, actions } = await page({ phase: "downloading", pack: "essential-clear", downloadBytes: 1000, downloadedBytes: 420 });
    expect(root.textContent).toContain("42% downloaded");
    expect(root.querySelector('[role="progressbar"]')?.getAttribute("aria-label")).toBe("AI models download");
    expect(root.querySelectorAll('[role="radio"]:disabled')).toHaveLength(4);
    await click(button(root, "Pause"));
    await settle();
    expect(actions()).toEqual([["offline_stop", undefined]]);
  });

  it("“Retry setup” starts the selected pack again, downloading what is missing", async () => {
    const { root, actions } = await page({ phase: "failed", pack: "essential-natural", error: "The download stopped." });
    expect(root.querySelector('[role="alert"]')?.textContent).toBe("The download stopped.");
    await click(button(root, "Retry setup"));
    await settle();
    expect(actions()).toEqual([["offline_start", { pack: "essential-natural", download: true }]]);
  });

  it("“Start instantly” asks for the other state", async () => {
    const { root, actions } = await page({ diskBytes: 5e8, installed: "essential-quick", packs: packs({ "essential-quick": { downloaded: true, cachedBytes: 5e8 } }) });
    await click(root.querySelector('[role="switch"][aria-label="Start instantly"]')!);
    await settle();
    expect(actions()).toEqual([["offline_set_keep_ready", { enabled: true }]]);
  });

  it("“Remove all downloaded AI” asks first, with Cancel focused, then removes everything", async () => {
    const { root, actions } = await page({ diskBytes: 5e8 });
    await click(button(root, "Remove all downloaded AI"));
    const dialog = document.querySelector('[role="alertdialog"]')!;
    expect(dialog.textContent).toContain("Remove all Zoviririz AI?");
    expect(document.activeElement?.textContent).toBe("Cancel");
    await key(document.activeElement!, "Escape");
    expect(document.querySelector('[role="alertdialog"]')).toBeNull();
    await click(button(root, "Remove all downloaded AI"));
    await click(button(document.body, "Turn off and remove all"));
    await settle();
    expect(document.querySelector('[role="alertdialog"]')).toBeNull();
    expect(actions()).toEqual([["offline_remove", undefined]]);
  });

  it("“Remove from this Mac” removes the chosen option's files", async () => {
    const { root, actions } = await page({
      pack: "enhanced-polished",
      phase: "standby",
      installed: "enhanced-polished",
      packs: packs({ "enhanced-polished": { downloaded: true, cachedBytes: 3e9, removableBytes: 2_449_999_999 } }),
    });
    expect(root.textContent).toContain("Already on your Mac");
    await click(button(root, "Remove from this Mac"));
    const dialog = document.querySelector('[role="alertdialog"]')!;
    expect(dialog.textContent).toContain("Remove Polished from this Mac?");
    expect(dialog.textContent).toContain("This frees 2.4 GB.");
    expect(dialog.textContent).toContain("Polished is in use, so Zoviririz turns off first.");
    await click(button(document.body, "Turn off and remove"));
    await settle();
    expect(actions()).toEqual([["offline_remove_pack", { pack: "enhanced-polished" }]]);
  });

  it("keeps “Remove from this Mac” for files another choice shares disabled, and says why", async () => {
    const { root } = await page({ installed: "essential-quick", packs: packs({ "essential-quick": { downloaded: true, cachedBytes: 5e8, removableBytes: 0 } }) });
    const remove = button(root, "Remove from this Mac");
    expect(remove.hasAttribute("disabled")).toBe(true);
    expect(remove.title).toBe("Another downloaded choice uses the same files. Remove that one first.");
  });

  it("shows a failed action's error as the overlay's notice and is not left busy", async () => {
    const { root, core } = await page({}, { failing: ["offline_start"] });
    await click(button(root, "Get Clear and turn on"));
    await settle();
    expect(core.calls.at(-1)).toEqual(["offline_show_notice", { message: "offline_start refused" }]);
    expect(button(root, "Get Clear and turn on").hasAttribute("disabled")).toBe(false);
  });
});

describe("the page's words", () => {
  it("keep their typographic characters", async () => {
    const { root } = await page({ phase: "failed", pack: "essential-clear", diskBytes: 1 });
    const text = root.textContent!;
    for (const piece of ["No Wi\u2011Fi?", "While you\u2019re online", "Setup didn\u2019t finish", "Delete all models\u2026", "\u201cum call tsavrenne"]) {
      expect(text).toContain(piece);
    }
    expect(root.querySelector("[data-zoviririz-badge]")?.textContent).toBe("Needs attention");
  });
});

describe("the slider", () => {
  it("moves with the arrow keys, stops at the ends, and shows what each option types", async () => {
    const { root } = await page({ packs: packs({ "essential-natural": { eligible: false }, "enhanced-polished": { eligible: false } }) });
    expect(root.textContent).toContain("This Mac can run Quick and Clear");
    const checked = () => root.querySelector('[role="radio"][aria-checked="true"]')!;
    expect(checked().textContent).toContain("Clear");
    expect(root.querySelector('[data-option="enhanced-polished"]')!.textContent).toContain("Needs more power");
    await key(checked(), "ArrowRight");
    expect(checked().textContent).toContain("Natural");
    expect(document.activeElement).toBe(checked());
    expect(root.textContent).toContain("Your Mac doesn’t have enough power for Natural. Pick a smaller one to use Zoviririz.");
    await key(checked(), "ArrowLeft");
    await key(checked(), "ArrowDown");
    await key(checked(), "ArrowDown");
    expect(checked().textContent).toContain("Quick");
    expect(root.querySelector(".zov-notes__typed .is-wrong")?.textContent).toBe("Chavren");
    expect(root.textContent).toContain("What Quick can do");
    expect(root.textContent).toContain("Spells names right, like Tsavrenne · Clear (not included)");
  });
});

describe("the switch", () => {
  function Entry({ port, popover }: { port: StatusPort; popover: boolean }) {
    const state = useZoviririzStatus(port);
    return popover ? <ZoviririzPopoverRow state={state} onOpen={() => {}} /> : <ZoviririzSidebarEntry state={state} active onShow={() => {}} />;
  }

  it.each<[string, Partial<OfflineStatus>, boolean, string, [string, unknown] | null]>([
    ["not set up", {}, false, "Finish setup in Zoviririz settings first", null],
    ["on", { phase: "ready", dictation: true, pack: "essential-quick", installed: "essential-quick" }, true, "Turn Zoviririz off", ["offline_stop", undefined]],
    ["standby", { phase: "standby", pack: "essential-quick", installed: "essential-quick" }, true, "Turn Zoviririz on", ["offline_start", { pack: "essential-quick", download: false }]],
    ["meetings only", { phase: "ready", dictation: false, pack: "essential-quick", installed: "essential-quick" }, true, "Turn Zoviririz on", ["offline_start", { pack: "essential-quick", download: false }]],
  ])("%s", async (_, initial, enabled, tip, command) => {
    const fake = fakeCore(initial);
    const root = await mount(<Entry port={fake.port} popover={false} />);
    await settle();
    const sw = root.querySelector<HTMLButtonElement>('[role="switch"]')!;
    expect(sw.getAttribute("aria-label")).toBe("Sorvane Zoviririz");
    expect([!sw.disabled, sw.title]).toEqual([enabled, tip]);
    await click(sw);
    await settle();
    expect(fake.actions()).toEqual(command ? [command] : []);
  });

  it("shows the activity dots while setting up from the switch, and the popover's tooltip", async () => {
    const fake = fakeCore({ phase: "loading", dictation: true, pack: "essential-quick" });
    const root = await mount(<Entry port={fake.port} popover />);
    await settle();
    expect(root.querySelector('[role="switch"]')).toBeNull();
    expect(root.querySelector('[role="status"]')?.getAttribute("aria-label")).toBe("Loading local AI");
    expect(byText(root, "button", "Sorvane Zoviririz")?.title).toBe("Loading local AI. Open Zoviririz settings.");
  });
});

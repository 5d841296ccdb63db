import { describe, expect, it } from "vitest";
import { MemoryStore } from "../../testing/memoryStore";
import { DISMISSED_KEY, ShortcutsController } from "./controller";
import { roleInfo, type HotkeyKey, type HotkeyRole, type Hotkeys } from "../../hotkeys/hotkeys";

const DEFAULTS: Hotkeys = { dictation: "Option+Space", command: "Option+Shift+Space", translate: "Control+Shift+Space" };
type Owners = Record<string, { owner: string; inAppAction: string | null }>;

/**
 * A window around the controller: hotkeys shown as the writes leave them, a detector answering from
 * an owner table (or held until released), a store, and what was opened and written.
 */
function window(initial: Record<string, unknown>, owners: Owners, opts: { refuse?: string } = {}) {
  const store = new MemoryStore(initial);
  const shown: Hotkeys = { ...DEFAULTS };
  for (const role of ["dictation", "command", "translate"] as HotkeyRole[]) {
    const stored = initial[roleInfo(role).key];
    if (typeof stored === "string") shown[role] = stored;
  }
  const writes: Array<[HotkeyKey, string]> = [];
  let opened = 0;
  const held: Array<() => void> = [];
  let holding = false;
  const c: ShortcutsController = new ShortcutsController({
    store,
    detect: async (texts) => {
      if (holding) await new Promise<void>((resolve) => held.push(resolve));
      return texts.map((t) => owners[t] ?? null);
    },
    write: async (key, value) => {
      if (value === opts.refuse) return false;
      writes.push([key, value]);
      await store.set(key, value);
      await store.save();
      const role = (["dictation", "command", "translate"] as HotkeyRole[]).find((r) => roleInfo(r).key === key)!;
      shown[role] = value;
      void c.check({ ...shown }); // the window re-checks on every change, as the hook does
      return true;
    },
    openSettings: () => opened++,
    onChange: () => {},
  });
  return {
    c,
    store,
    shown,
    writes,
    opened: () => opened,
    hold: () => (holding = true),
    release: () => {
      holding = false;
      held.splice(0).forEach((go) => go());
    },
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the conflict controller", () => {
  it("switches a new user's clashing default, and Undo restores it and keeps the clash", async () => {
    const w = window({}, { "Option+Space": { owner: "ChatGPT", inAppAction: null } });
    await w.c.check({ ...w.shown });
    await settle();
    expect(w.opened()).toBe(1);
    expect(w.writes).toEqual([["hotkey", "Control+Option+Space"]]);
    expect(w.c.notices).toMatchObject([{ role: "dictation", hotkey: "Option+Space", owner: "ChatGPT", suggestion: "Control+Option+Space" }]);
    expect(w.c.conflicts).toEqual([]);
    expect(w.c.previous).toEqual({ dictation: "Option+Space" });

    await w.c.undoSwitch(w.c.notices[0]);
    await settle();
    expect(w.writes.at(-1)).toEqual(["hotkey", "Option+Space"]);
    expect(w.c.notices).toEqual([]);
    expect(w.store.map.get(DISMISSED_KEY)).toEqual(["dictation:Option+Space:ChatGPT"]);
    expect(w.c.conflicts).toEqual([]); // kept: not listed again
    expect(w.opened()).toBe(1); // only the first check may open Settings
  });

  it.each<[string, Record<string, unknown>, number, number]>([
    ["a user who dictated is warned, not switched", { usageLog: [{ ts: 1, words: 3 }] }, 0, 1],
    ["a stored hotkey is warned, not switched", { hotkey: "Option+Space" }, 0, 1],
    ["a kept clash is neither shown nor switched", { [DISMISSED_KEY]: ["dictation:Option+Space:ChatGPT"] }, 0, 0],
  ])("%s", async (_name, initial, writes, rows) => {
    const w = window(initial, { "Option+Space": { owner: "ChatGPT", inAppAction: null } });
    await w.c.check({ ...w.shown });
    await settle();
    expect(w.writes).toHaveLength(writes);
    expect(w.c.conflicts).toHaveLength(rows);
    expect(w.opened()).toBe(rows);
  });

  it("drops a check overtaken by a newer one", async () => {
    const w = window({ usageLog: [{}] }, { "Option+Space": { owner: "ChatGPT", inAppAction: null } });
    w.hold();
    const old = w.c.check({ ...DEFAULTS });
    const fresh = w.c.check({ ...DEFAULTS, dictation: "Control+Option+D" });
    w.release();
    await Promise.all([old, fresh]);
    expect(w.c.conflicts).toEqual([]);
    expect(w.opened()).toBe(0);
  });

  it("Keep anyway stores the identity once; Cancel goes back one change only", async () => {
    const w = window({ usageLog: [{}] }, { "Option+Space": { owner: "ChatGPT", inAppAction: null } });
    await w.c.check({ ...w.shown });
    const row = w.c.conflicts[0];
    await w.c.keep(row);
    await w.c.keep(row);
    expect(w.store.map.get(DISMISSED_KEY)).toEqual(["dictation:Option+Space:ChatGPT"]);

    await w.c.setHotkey("command", "Control+Option+K");
    await w.c.setHotkey("command", "Control+Option+L");
    await w.c.goBack("command");
    expect(w.shown.command).toBe("Control+Option+K");
    expect(w.c.previous.command).toBeUndefined();
  });

  it("a refused write keeps the old hotkey and the old Cancel memory", async () => {
    const w = window({ usageLog: [{}] }, {}, { refuse: "Control+Option+X" });
    w.c.follow({ ...DEFAULTS });
    await w.c.setHotkey("translate", "Control+Option+T");
    await w.c.setHotkey("translate", "Control+Option+X");
    expect(w.shown.translate).toBe("Control+Option+T");
    expect(w.c.previous.translate).toBe("Control+Shift+Space");
  });
});

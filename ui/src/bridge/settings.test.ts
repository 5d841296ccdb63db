import { describe, expect, it } from "vitest";
import type { BridgeEvent, EventHandler, Unlisten } from "./client";
import { isBoolean, isString, SettingsStore, type StoreBridge } from "./settings";

type Call = { cmd: string; args: Record<string, unknown> };

/** Plays the core's store extension in memory and records every call and event in order. */
class FakeCore implements StoreBridge {
  readonly log: string[] = [];
  readonly calls: Call[] = [];
  readonly emitted: Array<{ event: string; payload: unknown }> = [];
  readonly map = new Map<string, unknown>();
  disk: Record<string, unknown> = {};
  failLoads = 0;
  saveError: string | null = null;
  private handlers = new Map<string, Array<EventHandler<unknown>>>();

  async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    this.calls.push({ cmd, args });
    this.log.push(cmd === "plugin:store|set" ? `set ${String(args.key)}` : cmd.replace("plugin:store|", ""));
    await Promise.resolve();
    switch (cmd) {
      case "plugin:store|load":
        if (this.failLoads > 0) {
          this.failLoads--;
          throw "There is no application data folder (HOME is not set).";
        }
        return 7 as T;
      case "plugin:store|get": {
        const key = args.key as string;
        return { exists: this.map.has(key), value: this.map.has(key) ? this.map.get(key) : null } as T;
      }
      case "plugin:store|set":
        this.map.set(args.key as string, args.value);
        return null as T;
      case "plugin:store|set_if_unchanged": {
        const entries = args.entries as Array<{ key: string; expected?: unknown; value: unknown }>;
        const unchanged = entries.every(({ key, ...entry }) =>
          "expected" in entry ? JSON.stringify(this.map.get(key)) === JSON.stringify(entry.expected) : !this.map.has(key),
        );
        if (unchanged) for (const { key, value } of entries) this.map.set(key, value);
        return { written: unchanged } as T;
      }
      case "plugin:store|save":
        if (this.saveError) throw this.saveError;
        this.disk = Object.fromEntries(this.map);
        return null as T;
    }
    throw `command ${cmd} not found`;
  }

  async emit(event: string, payload?: unknown): Promise<void> {
    this.log.push(`emit ${event}`);
    this.emitted.push({ event, payload });
  }

  async listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
    const list = this.handlers.get(event) ?? [];
    list.push(handler as EventHandler<unknown>);
    this.handlers.set(event, list);
    return () => {};
  }

  deliver(event: BridgeEvent<unknown>): void {
    for (const h of this.handlers.get(event.event) ?? []) h(event);
  }
}

describe("settings store client", () => {
  it("opens the shared store once, lazily, and tries again after a failed open", async () => {
    const core = new FakeCore();
    const store = new SettingsStore(core);
    expect(core.calls).toEqual([]);

    core.failLoads = 1;
    await expect(store.get("language")).rejects.toBe("There is no application data folder (HOME is not set).");
    await Promise.all([store.get("language"), store.get("hotkey"), store.set("muteMusic", true)]);
    expect(core.calls.filter((c) => c.cmd === "plugin:store|load")).toEqual([
      { cmd: "plugin:store|load", args: { path: "settings.json" } },
      { cmd: "plugin:store|load", args: { path: "settings.json" } },
    ]);
    expect(core.calls.filter((c) => c.cmd !== "plugin:store|load").every((c) => c.args.rid === 7)).toBe(true);
  });

  it("writes by setting, saving, then announcing {key, value}", async () => {
    const core = new FakeCore();
    const store = new SettingsStore(core);
    await store.write("showInDock", false);
    expect(core.log).toEqual(["load", "set showInDock", "save", "emit setting-changed"]);
    expect(core.emitted).toEqual([{ event: "setting-changed", payload: { key: "showInDock", value: false } }]);
    expect(core.disk).toEqual({ showInDock: false });
  });

  it("announces nothing when the save fails, and says why", async () => {
    const core = new FakeCore();
    const store = new SettingsStore(core);
    core.saveError = "Could not write settings.json: No space left on device";
    await expect(store.write("language", "de")).rejects.toBe(core.saveError);
    await expect(store.writeMany({ a: 1, b: 2 })).rejects.toBe(core.saveError);
    expect(core.emitted).toEqual([]);
    expect(core.disk).toEqual({});
  });

  it("stores several keys before one save and announces only the keys asked for", async () => {
    const core = new FakeCore();
    const store = new SettingsStore(core);
    await store.writeMany(
      { personalDictionary: ["Sorvane"], rememberedDictionaryIds: ["w1"] },
      { announce: ["personalDictionary"] },
    );
    expect(core.log).toEqual([
      "load",
      "set personalDictionary",
      "set rememberedDictionaryIds",
      "save",
      "emit setting-changed",
    ]);
    expect(core.emitted.map((e) => e.payload)).toEqual([{ key: "personalDictionary", value: ["Sorvane"] }]);

    await store.write("measurementSystem", "metric", { announce: false });
    expect(core.emitted).toHaveLength(1);
    expect(core.disk).toMatchObject({ measurementSystem: "metric" });
  });

  it("sets several keys only over the values read, a missing key sent without an expected value", async () => {
    const core = new FakeCore();
    const store = new SettingsStore(core);
    core.map.set("localNotes", ["a"]);
    const entries = [
      { key: "localNotes", expected: ["a"], value: ["a", "b"] },
      { key: "localNotesOwner", expected: undefined, value: "u1" },
    ];
    expect(await store.setIfUnchanged(entries)).toBe(true);
    expect(core.calls.at(-1)).toEqual({
      cmd: "plugin:store|set_if_unchanged",
      args: {
        rid: 7,
        entries: [
          { key: "localNotes", expected: ["a"], value: ["a", "b"] },
          { key: "localNotesOwner", value: "u1" },
        ],
      },
    });
    expect(Object.fromEntries(core.map)).toEqual({ localNotes: ["a", "b"], localNotesOwner: "u1" });
    // The same change again finds both keys changed and writes nothing.
    expect(await store.setIfUnchanged(entries)).toBe(false);
    expect(Object.fromEntries(core.map)).toEqual({ localNotes: ["a", "b"], localNotesOwner: "u1" });
    await expect(store.setIfUnchanged([{ key: "x", expected: undefined, value: undefined }])).rejects.toThrow("use null");
  });

  it("refuses undefined before touching the store, since it cannot travel as JSON", async () => {
    const core = new FakeCore();
    const store = new SettingsStore(core);
    await expect(store.write("inputDevice", undefined)).rejects.toThrow("use null");
    await expect(store.writeMany({ a: 1, b: undefined })).rejects.toThrow("setting b");
    expect(core.calls).toEqual([]);
    await store.write("inputDevice", null);
    expect(await store.get("inputDevice")).toBeNull();
  });

  it("reads the stored value, or the fallback when missing, mistyped or unreachable", async () => {
    const core = new FakeCore();
    const store = new SettingsStore(core);
    core.map.set("showInDock", "false");
    core.map.set("soundEffects", false);
    core.map.set("inputDevice", null);
    expect(await store.read("showInDock", true, isBoolean)).toBe(true);
    expect(await store.read("soundEffects", true, isBoolean)).toBe(false);
    expect(await store.read("inputDevice", "default", isString)).toBe("default");
    expect(await store.read<string | null>("inputDevice", "default")).toBeNull();
    expect(await store.read("neverWritten", 25)).toBe(25);

    const unreachable = new FakeCore();
    unreachable.failLoads = 5;
    const down = new SettingsStore(unreachable);
    const warn = console.warn;
    console.warn = () => {};
    try {
      expect(await down.read("language", "en", isString)).toBe("en");
    } finally {
      console.warn = warn;
    }
  });

  it("hands well-formed changes to listeners and skips the rest", async () => {
    const core = new FakeCore();
    const store = new SettingsStore(core);
    const seen: Array<[string, unknown, string]> = [];
    await store.onChanged((change, source) => seen.push([change.key, change.value, source]));
    for (const payload of [
      { key: "showInDock", value: false },
      ["language", "de"],
      { key: "inputDevice", value: null },
      { key: "showInDock" },
      { value: true },
      { key: 3, value: true },
      ["language"],
      "showInDock",
      null,
    ]) {
      core.deliver({ event: "setting-changed", payload, source: "tray-popover" });
    }
    expect(seen).toEqual([
      ["showInDock", false, "tray-popover"],
      ["language", "de", "tray-popover"],
      ["inputDevice", null, "tray-popover"],
    ]);
  });
});

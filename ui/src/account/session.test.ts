import { describe, expect, it } from "vitest";
import { deferred, type Deferred } from "../testing/scriptedAccount";
import { createSessionHandOff, type HandOffDeps } from "./session";

/** Records every command and event; commands named in `pending` wait for the test to settle them. */
function fakeCore() {
  const calls: string[] = [];
  const events: Array<{ event: string; payload: unknown }> = [];
  const pending = new Map<string, Array<Deferred<unknown>>>();
  const failing = new Set<string>();
  const deps: HandOffDeps = {
    invoke: (cmd) => {
      calls.push(cmd);
      if (failing.has(cmd)) return Promise.reject("native_auth_unavailable");
      const queue = pending.get(cmd);
      const next = queue?.shift();
      return next ? next.promise : Promise.resolve(null);
    },
    emit: async (event, payload) => {
      events.push({ event, payload });
    },
  };
  const hold = (cmd: string) => {
    const d = deferred<unknown>();
    pending.set(cmd, [...(pending.get(cmd) ?? []), d]);
    return d;
  };
  return { deps, calls, events, hold, failing };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
const ada = (generation: number) => ({ user: { id: "u-ada" }, generation });

describe("session hand-off", () => {
  it("two hand-offs of one session share one preparation and one announcement", async () => {
    const core = fakeCore();
    const gate = core.hold("native_auth_prepare_dictation");
    const handOff = createSessionHandOff(core.deps);
    const first = handOff.handOffSession(ada(2));
    const second = handOff.handOffSession(ada(2));
    gate.resolve(null);
    await Promise.all([first, second]);
    expect(core.calls).toEqual(["native_auth_prepare_dictation"]);
    expect(core.events).toEqual([{ event: "account-session-changed", payload: { signedIn: true } }]);
  });

  it("a newer session generation waits for the running hand-off, then prepares again", async () => {
    const core = fakeCore();
    const gate = core.hold("native_auth_prepare_dictation");
    const handOff = createSessionHandOff(core.deps);
    const older = handOff.handOffSession(ada(2));
    const newer = handOff.handOffSession(ada(3));
    await flush();
    expect(core.calls).toEqual(["native_auth_prepare_dictation"]);
    gate.resolve(null);
    await Promise.all([older, newer]);
    expect(core.calls).toEqual(["native_auth_prepare_dictation", "native_auth_prepare_dictation"]);
    expect(core.events).toHaveLength(2);
  });

  it("a sign-out during a preparation lets it finish but announces only the sign-out", async () => {
    const core = fakeCore();
    const gate = core.hold("native_auth_prepare_dictation");
    const handOff = createSessionHandOff(core.deps);
    const running = handOff.handOffSession(ada(2));
    // Waits behind the running one and gives up once the sign-out raised the epoch.
    const waiting = handOff.handOffSession(ada(3));
    await handOff.signOutAccount();
    gate.resolve(null);
    await Promise.all([running, waiting]);
    expect(core.calls).toEqual(["native_auth_prepare_dictation", "native_auth_logout", "clear_account_gate"]);
    expect(core.events).toEqual([{ event: "account-session-changed", payload: { signedIn: false } }]);
  });

  it("a failed preparation fails the hand-off and announces nothing", async () => {
    const core = fakeCore();
    core.failing.add("native_auth_prepare_dictation");
    const handOff = createSessionHandOff(core.deps);
    await expect(handOff.handOffSession(ada(1))).rejects.toBe("native_auth_unavailable");
    expect(core.events).toEqual([]);
    // The next hand-off starts afresh.
    core.failing.delete("native_auth_prepare_dictation");
    await handOff.handOffSession(ada(1));
    expect(core.calls).toEqual(["native_auth_prepare_dictation", "native_auth_prepare_dictation"]);
  });

  it("the hand-off of no session clears the cloud access, then announces the sign-out", async () => {
    for (const clearFails of [false, true]) {
      const core = fakeCore();
      if (clearFails) core.failing.add("clear_account_gate");
      const handOff = createSessionHandOff(core.deps);
      const done = handOff.handOffSession(null);
      if (clearFails) await expect(done).rejects.toBe("native_auth_unavailable");
      else await done;
      expect(core.calls).toEqual(["clear_account_gate"]);
      expect(core.events).toEqual(clearFails ? [] : [{ event: "account-session-changed", payload: { signedIn: false } }]);
    }
  });

  it("a sign-out whose logout fails neither clears the cloud access nor announces", async () => {
    const core = fakeCore();
    core.failing.add("native_auth_logout");
    const handOff = createSessionHandOff(core.deps);
    await expect(handOff.signOutAccount()).rejects.toBe("native_auth_unavailable");
    expect(core.calls).toEqual(["native_auth_logout"]);
    expect(core.events).toEqual([]);
  });
});

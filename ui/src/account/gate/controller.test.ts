import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStore } from "../../testing/memoryStore";
import { deferred, ScriptedPort } from "../../testing/scriptedAccount";
import type { AccountState, Session } from "./account";
import { gateScreen, MESSAGES, SignInGateController, signInMessage, stageCode, type GateDeps } from "./controller";

const ada: Session = { user: { id: "u-ada", email: "ada@example.com" }, generation: 3 };
const bob: Session = { user: { id: "u-bob", email: "bob@example.com" }, generation: 1 };

function setup(over: Partial<GateDeps> = {}) {
  const port = new ScriptedPort();
  const store = new MemoryStore();
  const make = () => new SignInGateController({ port, store, isMainWindow: true, ...over });
  /** A started gate once its first round (listener, restore, open) has settled. */
  const started = async () => {
    const gate = make();
    gate.start();
    await flush();
    return gate;
  };
  return { port, store, make, started };
}

async function signedInGate() {
  const s = setup();
  s.port.sessions = [ada];
  const gate = await s.started();
  expect(screen(gate)).toBe("signedIn");
  return { ...s, gate };
}

const flush = () => vi.advanceTimersByTimeAsync(0);
const screen = (c: SignInGateController) => gateScreen(c.getState());

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2025-06-01T10:00:00Z"));
});

afterEach(() => {
  vi.useRealTimers();
});

describe("restore", () => {
  it("retries transient failures and shows the window after about 4 s", async () => {
    const { port, make } = setup();
    port.sessions = [{ fail: "native_auth_unavailable" }, { fail: "native_auth_unavailable" }, ada];
    const gate = make();
    gate.start();
    await vi.advanceTimersByTimeAsync(3_999);
    expect(screen(gate)).toBe("loading");
    await vi.advanceTimersByTimeAsync(1);
    expect(screen(gate)).toBe("signedIn");
    expect(port.count("getSession")).toBe(3);
    expect(port.log.filter((l) => l.stage === "get_session").map((l) => l.code)).toEqual([
      "native_auth_unavailable",
      "native_auth_unavailable",
      "ok",
    ]);
    expect(port.log.find((l) => l.stage === "restore")).toMatchObject({ code: "ok", ms: 4_000 });
  });

  it("gives up after the 20 s window when every call times out", async () => {
    const { port, make } = setup();
    port.sessions = [deferred<Session | null>()];
    const gate = make();
    gate.start();
    await vi.advanceTimersByTimeAsync(15_999);
    expect(port.count("getSession")).toBe(1);
    // Times out at 15 s, retries 1 s later; that one times out at 31 s, past the window.
    await vi.advanceTimersByTimeAsync(16_000);
    expect(port.count("getSession")).toBe(2);
    expect(gate.getState()).toMatchObject({ loading: false, message: MESSAGES.couldNotLoad });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(port.count("getSession")).toBe(2);
    expect(port.log.filter((l) => l.stage === "get_session").map((l) => l.code)).toEqual(["Account_unavailable", "Account_unavailable"]);
  });

  it.each([
    { failure: "reauth_required", message: "Please sign in again to continue." },
    { failure: "secure_storage_unavailable", message: "Sorvane could not save your sign-in to the Keychain. Please try again." },
    { failure: "command native_auth_get_session not found", message: MESSAGES.couldNotLoad },
  ])("does not retry $failure", async ({ failure, message }) => {
    const { port, started } = setup();
    port.sessions = [{ fail: failure }];
    const gate = await started();
    expect(port.count("getSession")).toBe(1);
    expect(gate.getState()).toMatchObject({ loading: false, message, session: null });
    expect(screen(gate)).toBe("signIn");
  });

  it.each([
    { isMainWindow: true, focused: 1 },
    { isMainWindow: false, focused: 0 },
  ])("without a session shows the sign-in screen (main window: $isMainWindow)", async ({ isMainWindow, focused }) => {
    const { port, started } = setup({ isMainWindow });
    const gate = await started();
    expect(gate.getState()).toMatchObject({ loading: false, message: null, listenerReady: true });
    expect(port.handedOver).toEqual([null]);
    expect(port.count("focus")).toBe(focused);
  });

  it("a failed account-state load keeps the session and asks to try again", async () => {
    const { port, started } = setup();
    port.sessions = [ada];
    port.accountStates = [{ fail: "Missing account state" }];
    const gate = await started();
    expect(gate.getState()).toMatchObject({ session: ada, accountState: null, message: MESSAGES.couldNotLoad, loading: false });
    port.accountStates = [{ profile: {} }];
    gate.tryAgain();
    await flush();
    expect(screen(gate)).toBe("signedIn");
  });

  it("results arriving after the gate went away are dropped", async () => {
    const { port, started } = setup();
    const pending = deferred<Session | null>();
    port.sessions = [pending];
    const gate = await started();
    gate.dispose();
    pending.resolve(ada);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(port.count("getAccountState")).toBe(0);
    expect(gate.getState().session).toBeNull();
  });
});

describe("the account-state cache", () => {
  const cached = (userId: string) => ({ version: 1, userId, state: { profile: { display_name: "Cached" }, identity: null, settings: null, settings_updated_at: null } });

  it("a cache of the same user shows the window at once and is refreshed in the background", async () => {
    const { port, store, started } = setup();
    store.map.set("accountStateCache", cached("u-ada"));
    port.sessions = [ada];
    const fresh = deferred<AccountState>();
    port.accountStates = [fresh];
    const gate = await started();
    expect(screen(gate)).toBe("signedIn");
    expect(gate.getState().accountState?.profile?.display_name).toBe("Cached");
    expect(port.log.map((l) => l.stage)).toContain("open_from_cache");
    fresh.resolve({ profile: { display_name: "Fresh", email: "ada@example.com" }, identity: { avatar_url: "https://x/a.png" }, shared_data: { big: true } });
    await flush();
    expect(gate.getState().accountState?.profile?.display_name).toBe("Fresh");
    // Only what the next start needs is kept.
    expect(store.map.get("accountStateCache")).toEqual({
      version: 1,
      userId: "u-ada",
      state: { profile: { display_name: "Fresh", email: "ada@example.com" }, identity: { avatar_url: "https://x/a.png" }, settings: null, settings_updated_at: null },
    });
  });

  it.each([
    { name: "another user", value: cached("u-bob") },
    { name: "another version", value: { ...cached("u-ada"), version: 2 } },
    { name: "garbage", value: "[object Object]" },
  ])("a cache of $name is not used: the screen waits for the fresh load", async ({ value }) => {
    const { port, store, started } = setup();
    store.map.set("accountStateCache", value);
    port.sessions = [ada];
    const fresh = deferred<AccountState>();
    port.accountStates = [fresh];
    const gate = await started();
    expect(screen(gate)).toBe("loading");
    fresh.resolve({ profile: { display_name: "Fresh" } });
    await flush();
    expect(gate.getState().accountState?.profile?.display_name).toBe("Fresh");
  });
});

describe("browser sign-in", () => {
  async function signedOutGate() {
    const s = setup();
    const gate = await s.started();
    expect(screen(gate)).toBe("signIn");
    return { ...s, gate };
  }

  it("an attempt's signedIn opens the session and brings the window forward", async () => {
    const { port, gate } = await signedOutGate();
    void gate.signIn("google");
    await flush();
    expect(gate.getState()).toMatchObject({ busy: true, provider: "google" });
    port.emitStatus({ status: "pending", attemptId: "a1" });
    port.emitStatus({ status: "signedIn", attemptId: "a1", session: ada });
    await flush();
    expect(screen(gate)).toBe("signedIn");
    expect(gate.getState().busy).toBe(false);
    // Once for the sign-in screen at start, once after the sign-in.
    expect(port.count("focus")).toBe(2);
  });

  it("a second sign-in while one runs is ignored", async () => {
    const { port, gate } = await signedOutGate();
    void gate.signIn("google");
    void gate.signIn("apple");
    await flush();
    expect(port.count("beginLogin")).toBe(1);
    expect(gate.getState().provider).toBe("google");
  });

  it("a status event of the cancelled attempt is ignored", async () => {
    const { port, gate } = await signedOutGate();
    void gate.signIn("apple");
    await flush();
    await gate.cancel();
    expect(gate.getState()).toMatchObject({ busy: false, message: "Sign-in cancelled. You can try again." });
    port.emitStatus({ status: "signedIn", attemptId: "a1", session: ada });
    port.emitStatus({ status: "error", attemptId: "a1", error: "rate_limited" });
    await flush();
    expect(port.count("getAccountState")).toBe(0);
    expect(gate.getState()).toMatchObject({ session: null, message: "Sign-in cancelled. You can try again." });
  });

  it.each([
    {
      name: "signedIn then error: signed in, the error meets no attempt",
      events: [
        { status: "signedIn", attemptId: "a0", session: bob },
        { status: "signedIn", attemptId: "a1", session: ada },
        { status: "error", attemptId: "a1", error: "rate_limited" },
      ],
      screen: "signedIn",
      user: "u-ada",
      message: null,
    },
    {
      name: "error then signedIn: the error ends the attempt, the sign-in is ignored",
      events: [
        { status: "error", attemptId: "a1", error: "rate_limited" },
        { status: "signedIn", attemptId: "a1", session: ada },
      ],
      screen: "signIn",
      user: null,
      message: "Please wait a moment and try again.",
    },
  ])("events that arrive before the attempt id are replayed in order: $name", async ({ events, screen: expected, user, message }) => {
    const { port, gate } = await signedOutGate();
    const reply = deferred<{ attemptId: string }>();
    port.logins = [reply];
    void gate.signIn("google");
    await flush();
    for (const event of events) port.emitStatus(event);
    await flush();
    expect(port.count("getAccountState")).toBe(0);
    reply.resolve({ attemptId: "a1" });
    await flush();
    expect(screen(gate)).toBe(expected);
    expect(gate.getState().session?.user.id ?? null).toBe(user);
    expect(gate.getState().message).toBe(message);
    expect(gate.getState().busy).toBe(false);
  });

  it("a failed start shows its message and drops the queued events", async () => {
    const { port, gate } = await signedOutGate();
    const reply = deferred<{ attemptId: string }>();
    port.logins = [reply];
    void gate.signIn("google");
    await flush();
    port.emitStatus({ status: "signedIn", attemptId: "a1", session: ada });
    reply.reject("browser_unavailable");
    await flush();
    expect(gate.getState()).toMatchObject({ busy: false, session: null, message: MESSAGES.browserUnavailable });
  });

  it("a cancelled status logs the stage with the time since the start", async () => {
    const { port, gate } = await signedOutGate();
    void gate.signIn("google");
    await vi.advanceTimersByTimeAsync(2_500);
    port.emitStatus({ status: "cancelled", attemptId: "a1" });
    expect(port.log.find((l) => l.stage === "login_status")).toEqual({ stage: "login_status", code: "cancelled", ms: 2_500 });
    expect(gate.getState().message).toBe(MESSAGES.cancelled);
  });

  it("a signedIn for the session already on screen only ends the attempt", async () => {
    const { port, gate } = await signedInGate();
    void gate.signIn("google");
    await flush();
    port.emitStatus({ status: "signedIn", attemptId: "a1", session: { ...ada } });
    await flush();
    expect(gate.getState().busy).toBe(false);
    expect(port.count("getAccountState")).toBe(1);
  });

  it("a signedIn without an attempt is ignored while nobody is signed in", async () => {
    const { port, gate } = await signedOutGate();
    port.emitStatus({ status: "signedIn", session: ada });
    await flush();
    expect(port.count("getAccountState")).toBe(0);
    expect(screen(gate)).toBe("signIn");
  });
});

describe("signed in", () => {
  it("sign-out forgets the cache and returns to the sign-in screen", async () => {
    const { port, store, gate } = await signedInGate();
    expect(store.map.get("accountStateCache")).toMatchObject({ userId: "u-ada" });
    await gate.signOut();
    expect(port.count("signOut")).toBe(1);
    expect(store.map.get("accountStateCache")).toBeNull();
    expect(gate.getState()).toMatchObject({ session: null, accountState: null, busy: false, message: null, readiness: "preparing" });
  });

  it("a failed sign-out keeps the session and says so", async () => {
    const { port, gate } = await signedInGate();
    port.signOuts = [{ fail: "secure_storage_unavailable" }];
    await gate.signOut();
    expect(gate.getState()).toMatchObject({ session: ada, accountState: null, busy: false, message: MESSAGES.couldNotSignOut });
    expect(screen(gate)).toBe("signIn");
  });

  it("a signedOut status ends the session from anywhere", async () => {
    const { port, store, gate } = await signedInGate();
    port.emitStatus({ status: "signedOut" });
    await flush();
    expect(gate.getState()).toMatchObject({ session: null, accountState: null });
    expect(store.map.get("accountStateCache")).toBeNull();
    expect(port.handedOver.at(-1)).toBeNull();
  });

  it("failed dictation preparation keeps the user signed in; Retry prepares again", async () => {
    const { port, started } = setup();
    port.sessions = [ada];
    port.handOvers = [{ fail: "reauth_required" }];
    const gate = await started();
    expect(gate.getState()).toMatchObject({ readiness: "failed" });
    expect(screen(gate)).toBe("signedIn");
    port.handOvers = [undefined];
    gate.retryDictation();
    await flush();
    expect(gate.getState().readiness).toBe("ready");
  });

  it("a slow preparation raises the notice after 1.5 s", async () => {
    const { port, make } = setup();
    port.sessions = [ada];
    const handOver = deferred<void>();
    port.handOvers = [handOver];
    const gate = make();
    gate.start();
    await vi.advanceTimersByTimeAsync(1_499);
    expect(gate.getState()).toMatchObject({ readiness: "preparing", slow: false });
    await vi.advanceTimersByTimeAsync(1);
    expect(gate.getState().slow).toBe(true);
    handOver.resolve();
    await flush();
    expect(gate.getState()).toMatchObject({ readiness: "ready", slow: false });
  });

  it("refreshing the account loads it again; opens of one session share one call", async () => {
    const { port, gate } = await signedInGate();
    const again = deferred<AccountState>();
    port.accountStates = [again];
    const first = gate.refreshAccount();
    const second = gate.refreshAccount();
    again.resolve({ profile: { display_name: "Renamed" } });
    await Promise.all([first, second]);
    expect(port.count("getAccountState")).toBe(2);
    expect(gate.getState().accountState?.profile?.display_name).toBe("Renamed");
  });

  it("local edits: lists sync at once, shared settings 800 ms after the last edit", async () => {
    const { port, gate } = await signedInGate();
    gate.handleLocalSettingChanged("spokenSnippets");
    gate.handleLocalSettingChanged("language");
    await vi.advanceTimersByTimeAsync(500);
    gate.handleLocalSettingChanged("language");
    gate.handleLocalSettingChanged("showInDock");
    await vi.advanceTimersByTimeAsync(799);
    expect(port.pushed).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(port.synced).toEqual(["spokenSnippets"]);
    expect(port.pushed).toEqual([["language"]]);
  });
});

describe("sync stages not built yet", () => {
  it.each([
    { outcome: "skipped" as const, code: "skipped" },
    { outcome: "done" as const, code: "ok" },
  ])("reconcile, list sync and the settings push log $code when they report $outcome", async ({ outcome, code }) => {
    const s = setup();
    s.port.sessions = [ada];
    s.port.stageOutcome = outcome;
    const gate = await s.started();
    gate.handleLocalSettingChanged("spokenSnippets");
    gate.handleLocalSettingChanged("language");
    await vi.advanceTimersByTimeAsync(800);
    const logged = (stage: string) => s.port.log.filter((l) => l.stage === stage).map((l) => l.code);
    expect(logged("reconcile")).toEqual([code]);
    expect(logged("list_sync")).toEqual([code]);
    expect(logged("settings_push")).toEqual([code]);
  });
});

describe("wake", () => {
  it("prepares dictation again, and loads the account when it never loaded", async () => {
    const { port, started } = setup();
    port.sessions = [ada];
    port.accountStates = [{ fail: "Missing account state" }];
    const gate = await started();
    expect(port.count("handOver")).toBe(1);
    expect(port.count("getAccountState")).toBe(1);
    port.accountStates = [{ profile: { display_name: "Ada" } }];
    gate.handleWake();
    await flush();
    expect(port.count("handOver")).toBeGreaterThan(1);
    expect(port.count("getAccountState")).toBe(2);
    expect(screen(gate)).toBe("signedIn");
    // Loaded now: the next wake only prepares dictation.
    const handOvers = port.count("handOver");
    gate.handleWake();
    await flush();
    expect(port.count("handOver")).toBe(handOvers + 1);
    expect(port.count("getAccountState")).toBe(2);
  });

  it("does nothing while nobody is signed in", async () => {
    const { port, started } = setup();
    const gate = await started();
    gate.handleWake();
    await flush();
    expect(port.count("handOver")).toBe(0);
    expect(port.count("getAccountState")).toBe(0);
  });
});

describe("texts", () => {
  it.each([
    { code: "login_cancelled", text: "Sign-in cancelled. You can try again." },
    { code: "expired", text: "Sign-in took too long. Please try again." },
    { code: "login_expired", text: "Sign-in took too long. Please try again." },
    { code: "rate_limited", text: "Please wait a moment and try again." },
    { code: "native_auth_unavailable", text: MESSAGES.couldNotLoad },
  ])("message for $code", ({ code, text }) => {
    expect(signInMessage(code)).toBe(text);
  });

  it.each([
    { failure: "Account unavailable", code: "Account_unavailable" },
    { failure: "a--b  c!!", code: "a_b_c_" },
    { failure: "", code: "unknown" },
    { failure: "x".repeat(60), code: "x".repeat(48) },
    { failure: "é", code: "_" },
  ])("stage code of '$failure'", ({ failure, code }) => {
    expect(stageCode(failure)).toBe(code);
  });
});

// @vitest-environment jsdom
import { act, type ReactNode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { byText, click, mount, unmountAll } from "../../testing/dom";
import { MemoryStore } from "../../testing/memoryStore";
import { deferred, ScriptedPort } from "../../testing/scriptedAccount";
import type { Session } from "./account";
import { listen } from "../../bridge";
import { SignInGate, useAccount } from "./SignInGate";

vi.mock("../../bridge", () => ({
  invoke: vi.fn(async () => null),
  listen: vi.fn(async () => () => {}),
  emit: vi.fn(async () => {}),
}));

afterEach(() => {
  unmountAll();
  vi.restoreAllMocks();
});

const ada: Session = { user: { id: "u-ada", email: "ada@example.com" }, generation: 1 };
const settle = () => act(async () => {});

function Who() {
  const account = useAccount();
  return <p data-testid="who">{account ? `${account.user.email} / ${String(account.accountState.profile?.display_name)}` : "nobody"}</p>;
}

function Broken(): never {
  throw new Error("boom");
}

/** The gate in the main window over `port`, around `content`. */
const mountGate = (port: ScriptedPort, content: ReactNode = <Who />) =>
  mount(
    <SignInGate store={new MemoryStore()} isMainWindow port={port}>
      {content}
    </SignInGate>,
  );
const screenOf = (root: HTMLElement) => root.querySelector("[data-gate-screen]")?.getAttribute("data-gate-screen") ?? null;
const buttons = (root: HTMLElement) => [...root.querySelectorAll("button")].map((b) => `${b.textContent}${b.disabled ? " (disabled)" : ""}`);

describe("the sign-in gate's screens", () => {
  it("shows the loading card, then the sign-in screen with both providers", async () => {
    const port = new ScriptedPort();
    const session = deferred<Session | null>();
    port.sessions = [session];
    const root = await mountGate(port);
    expect(screenOf(root)).toBe("loading");
    expect(root.textContent).toContain("Loading Sorvane");
    expect(root.textContent).toContain("Checking account state...");
    session.resolve(null);
    await settle();
    expect(screenOf(root)).toBe("signIn");
    expect(root.querySelector("h1")?.textContent).toBe("Sign In");
    expect(buttons(root)).toEqual(["Continue with Google", "Continue with Apple"]);
    expect(root.querySelector('[role="alert"]')).toBeNull();
  });

  it("while a sign-in runs: waiting texts, disabled providers and Cancel", async () => {
    const port = new ScriptedPort();
    const root = await mountGate(port);
    await settle();
    await click(byText(root, "button", "Continue with Apple")!);
    expect(buttons(root)).toEqual(["Continue with Google (disabled)", "Waiting for Apple... (disabled)", "Cancel"]);
    expect(root.textContent).toContain("Waiting for Apple sign-in to finish in your browser...");
    await click(byText(root, "button", "Cancel")!);
    await settle();
    expect(root.querySelector('[role="alert"]')?.textContent).toBe("Sign-in cancelled. You can try again.");
    expect(buttons(root)).toEqual(["Continue with Google", "Continue with Apple", "Try again"]);
  });

  it("a session without account state offers Try again and Sign out", async () => {
    const port = new ScriptedPort();
    port.sessions = [ada];
    port.accountStates = [{ fail: "Account unavailable" }];
    vi.useFakeTimers();
    try {
      const root = await mountGate(port);
      // Three tries of the account state, 1 s and 3 s apart.
      await act(async () => vi.advanceTimersByTimeAsync(5_000));
      expect(port.count("getAccountState")).toBe(3);
      expect(root.querySelector('[role="alert"]')?.textContent).toBe(
        "Sorvane could not load your account. Check your connection and try again.",
      );
      expect(buttons(root)).toEqual(["Continue with Google", "Continue with Apple", "Try again", "Sign out"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("signed in: the content gets the account; a failed preparation shows the notice with Retry", async () => {
    const port = new ScriptedPort();
    port.sessions = [ada];
    port.accountStates = [{ profile: { display_name: "<b>Ada</b>" } }];
    port.handOvers = [{ fail: "reauth_required" }];
    const root = await mountGate(port);
    await settle();
    // Outside text is shown as text, never as markup.
    expect(root.querySelector('[data-testid="who"]')?.textContent).toBe("ada@example.com / <b>Ada</b>");
    expect(root.querySelector("b")).toBeNull();
    expect(root.querySelector('[role="status"]')?.textContent).toBe("Dictation isn't ready yet. You're still signed in.Retry");
    port.handOvers = [undefined];
    await click(byText(root, "button", "Retry")!);
    await settle();
    expect(root.querySelector('[role="status"]')).toBeNull();
  });

  it("a render failure of the signed-in window offers reload and sign-out", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const port = new ScriptedPort();
    port.sessions = [ada];
    const root = await mountGate(port, <Broken />);
    await settle();
    expect(screenOf(root)).toBe("failed");
    expect(root.querySelector("h1")?.textContent).toBe("Something went wrong");
    expect(root.textContent).toContain("You're signed in, but Sorvane could not open its window.");
    expect(errors).toHaveBeenCalledWith("Signed-in view failed to render", "boom");
    await click(byText(root, "button", "Sign out")!);
    await settle();
    expect(port.count("signOut")).toBe(1);
    expect(screenOf(root)).toBe("signIn");
  });
});

describe("what wakes the gate", () => {
  /** The handler the gate registered for a core event. */
  const listenerFor = (event: string) => {
    const call = vi.mocked(listen).mock.calls.findLast(([name]) => name === event);
    expect(call).toBeDefined();
    return call![1] as (e: unknown) => void;
  };

  it.each([
    { trigger: "a system wake", fire: () => listenerFor("system-did-wake")({ payload: null }) },
    { trigger: "a token refresh request", fire: () => listenerFor("account-token-refresh-requested")({ payload: null }) },
    { trigger: "the network coming back", fire: () => window.dispatchEvent(new Event("online")) },
  ])("$trigger prepares dictation again", async ({ fire }) => {
    const port = new ScriptedPort();
    port.sessions = [ada];
    const root = await mountGate(port);
    await settle();
    expect(root.querySelector('[data-testid="who"]')?.textContent).toContain("ada@example.com");
    const before = port.count("handOver");
    await act(async () => fire());
    expect(port.count("handOver")).toBe(before + 1);
  });
});

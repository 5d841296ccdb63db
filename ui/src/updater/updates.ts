// What the windows know of updates: the staged update the core announces, the window's own check
// state, and installing. Nothing here decides whether an update exists; the core does.
import { useEffect, useState, useSyncExternalStore } from "react";
import { invoke, listen, type CommandAnswer } from "../bridge";
import { errorText, listenUntilStopped } from "../bridge/client";

/** The staged update as the core describes it ("update-ready", `update_ready`). */
export type ReadyUpdate = NonNullable<CommandAnswer<"update_ready">>;

/** How long a check's outcome ("Up to date", "Couldn't check") stays before the plain label returns. */
export const CHECK_RESULT_MS = 10_000;

/** A window's update check: one per page, shared by every control in it. */
export interface UpdateCheckState {
  checking: boolean;
  /** "" nothing to report; "current" no newer version; "error" the check failed. */
  result: "" | "current" | "error";
  /** The failed check's text. */
  message: string;
}

const INITIAL: UpdateCheckState = { checking: false, result: "", message: "" };

class CheckStore {
  private state: UpdateCheckState = INITIAL;
  private readonly subscribers = new Set<() => void>();
  private resetTimer: ReturnType<typeof setTimeout> | null = null;

  get = (): UpdateCheckState => this.state;

  subscribe = (fn: () => void): (() => void) => {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  };

  set(next: Partial<UpdateCheckState>): void {
    this.state = { ...this.state, ...next };
    for (const fn of this.subscribers) fn();
  }

  async check(): Promise<void> {
    if (this.state.checking) return;
    if (this.resetTimer !== null) clearTimeout(this.resetTimer);
    this.resetTimer = null;
    this.set({ checking: true, result: "", message: "" });
    try {
      const found = await invoke("update_check");
      if (found === null) this.set({ checking: false, result: "current", message: "" });
      else this.set({ checking: false }); // the update itself arrives with "update-ready"
    } catch (error) {
      this.set({ checking: false, result: "error", message: errorText(error) });
    }
    this.resetTimer = setTimeout(() => {
      this.resetTimer = null;
      this.set({ result: "", message: "" });
    }, CHECK_RESULT_MS);
  }

  /** Tests: back to a fresh page. */
  reset(): void {
    if (this.resetTimer !== null) clearTimeout(this.resetTimer);
    this.resetTimer = null;
    this.state = INITIAL;
    this.subscribers.clear();
  }
}

const checks = new CheckStore();

/** Starts a check unless this window's check is already running. */
export function checkForUpdates(): Promise<void> {
  return checks.check();
}

/** This window's check state; re-renders on every change. */
export function useUpdateCheck(): UpdateCheckState {
  return useSyncExternalStore(checks.subscribe, checks.get, checks.get);
}

/** Tests only: forget the window's check state. */
export function resetUpdateCheckForTests(): void {
  checks.reset();
}

/** Installs the staged update and restarts; the error's text when it cannot, else "". */
export async function installUpdate(): Promise<string> {
  try {
    await invoke("update_install");
    return "";
  } catch (error) {
    return errorText(error);
  }
}

/** The last staged update this window heard of, or null: asked once, then followed through "update-ready". */
export function useReadyUpdate(): ReadyUpdate | null {
  const [ready, setReady] = useState<ReadyUpdate | null>(null);
  useEffect(() => {
    let mounted = true;
    invoke("update_ready").then(
      (answer) => {
        if (mounted && answer) setReady(answer);
      },
      () => {}, // the event still brings it
    );
    const stop = listenUntilStopped(listen, "update-ready", (event) => {
      setReady(event.payload);
    });
    return () => {
      mounted = false;
      stop();
    };
  }, []);
  return ready;
}

// The window's update controls' shared state: the staged update the core reports, one check at a
// time per window (every control sees the same state), and the install call. Nothing here
// decides whether an update exists; the core does.
//
//   const ready = useReadyUpdate();            // {version, notes} or null
//   const check = useUpdateCheck();            // {checking, result, message}
//   void checkForUpdates();
//   const error = await installUpdate();       // "" on success
import { useEffect, useState, useSyncExternalStore } from "react";
import { invoke, listen } from "../../bridge";
import { listenUntilStopped } from "../../bridge/client";
import { isRecord } from "../../bridge/protocol";

export interface ReadyUpdate {
  version: string;
  notes: string;
}

export interface UpdateCheckState {
  checking: boolean;
  result: "" | "current" | "error";
  message: string;
}

export const UPDATE_READY = "update-ready";
export const CHECK_RESULT_RESET_MS = 10_000;

export function parseReadyUpdate(value: unknown): ReadyUpdate | null {
  if (!isRecord(value) || typeof value.version !== "string" || value.version === "") return null;
  return { version: value.version, notes: typeof value.notes === "string" ? value.notes : "" };
}

const errorText = (failure: unknown) =>
  typeof failure === "string" ? failure : failure instanceof Error ? failure.message : "The update could not be checked.";

/** One per page: every control of the window subscribes to the same check. */
export class UpdateCheck {
  private state: UpdateCheckState = { checking: false, result: "", message: "" };
  private readonly subscribers = new Set<() => void>();
  private resetTimer: ReturnType<typeof setTimeout> | undefined;

  get = () => this.state;

  subscribe = (notify: () => void) => {
    this.subscribers.add(notify);
    return () => this.subscribers.delete(notify);
  };

  private set(next: UpdateCheckState) {
    this.state = next;
    for (const notify of [...this.subscribers]) notify();
  }

  /** A second check while one runs is ignored. The answer names a staged update, or none. */
  async run(ask: () => Promise<unknown> = () => invoke("update_check")): Promise<ReadyUpdate | null> {
    if (this.state.checking) return null;
    clearTimeout(this.resetTimer);
    this.set({ checking: true, result: "", message: "" });
    let found: ReadyUpdate | null = null;
    try {
      found = parseReadyUpdate(await ask());
      this.set({ checking: false, result: found ? "" : "current", message: "" });
    } catch (failure) {
      this.set({ checking: false, result: "error", message: errorText(failure) });
    }
    this.resetTimer = setTimeout(() => this.set({ ...this.state, result: "", message: "" }), CHECK_RESULT_RESET_MS);
    return found;
  }
}

const windowCheck = new UpdateCheck();
/** Updates found by a check reach every `useReadyUpdate` of the window. */
const foundListeners = new Set<(update: ReadyUpdate) => void>();

export async function checkForUpdates(): Promise<void> {
  const found = await windowCheck.run();
  if (found) for (const listener of [...foundListeners]) listener(found);
}

export function useUpdateCheck(): UpdateCheckState {
  return useSyncExternalStore(windowCheck.subscribe, windowCheck.get);
}

export function useReadyUpdate(): ReadyUpdate | null {
  const [ready, setReady] = useState<ReadyUpdate | null>(null);
  useEffect(() => {
    let live = true;
    invoke("update_ready").then(
      (answer) => {
        const update = parseReadyUpdate(answer);
        if (live && update) setReady(update);
      },
      () => {},
    );
    const stop = listenUntilStopped(listen<unknown>, UPDATE_READY, (event) => {
      const update = parseReadyUpdate(event.payload);
      if (update) setReady(update);
    });
    const onFound = (update: ReadyUpdate) => setReady(update);
    foundListeners.add(onFound);
    return () => {
      live = false;
      stop();
      foundListeners.delete(onFound);
    };
  }, []);
  return ready;
}

/** "" when the install started; the core's reason otherwise ("No update is ready."). */
export async function installUpdate(): Promise<string> {
  try {
    await invoke("update_install");
    return "";
  } catch (failure) {
    return errorText(failure);
  }
}

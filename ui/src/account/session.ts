// The account layer's session hand-off: makes dictation ready for a signed-in session (the
// core's `native_auth_prepare_dictation`) and tells every window with "account-session-changed",
// or clears the core's cloud access for none. And the front end's half of signing out.
//
//   await handOffSession(session);   // after a sign-in, a restore, a wake...
//   await handOffSession(null);      // signed out
//   await signOutAccount();          // the user's "Sign out"
//
// Hand-offs are serialised: one session key (epoch, user id, generation) at a time, callers with
// the same key share one promise, and a signed-out hand-off raises the epoch so that waiting or
// running hand-offs announce nothing afterwards. One hand-off state per page.
import { emit as bridgeEmit, invoke as bridgeInvoke } from "../bridge";

export const ACCOUNT_SESSION_CHANGED = "account-session-changed";

/** What a hand-off needs of a session. */
export interface HandOffSession {
  user: { id: string };
  generation?: number | null;
}

/** The core's commands a hand-off uses; none takes arguments. */
export type HandOffCommand = "clear_account_gate" | "native_auth_prepare_dictation" | "native_auth_logout";

export interface HandOffDeps {
  invoke(cmd: HandOffCommand): Promise<unknown>;
  emit(event: string, payload?: unknown): Promise<void>;
}

export interface SessionHandOff {
  /** Fails when the preparation (or, for none, `clear_account_gate`) fails; emit failures are ignored. */
  handOffSession(session: HandOffSession | null): Promise<void>;
  /** `native_auth_logout`, then the hand-off of no session; fails when the logout fails. */
  signOutAccount(): Promise<void>;
}

export function createSessionHandOff(deps: HandOffDeps): SessionHandOff {
  let epoch = 0;
  let current: { key: string; promise: Promise<void> } | null = null;

  const announce = (signedIn: boolean) => deps.emit(ACCOUNT_SESSION_CHANGED, { signedIn }).catch(() => {});

  async function handOffSession(session: HandOffSession | null): Promise<void> {
    if (session === null) {
      epoch += 1;
      await deps.invoke("clear_account_gate");
      await announce(false);
      return;
    }
    const noted = epoch;
    const key = `${noted}:${session.user.id}:${session.generation ?? 0}`;
    if (current?.key === key) return current.promise;
    if (current) {
      await current.promise.catch(() => {});
      if (epoch !== noted) return;
      if (current?.key === key) return current.promise;
    }
    const promise = (async () => {
      await deps.invoke("native_auth_prepare_dictation");
      if (epoch === noted) await announce(true);
    })();
    const entry = { key, promise };
    current = entry;
    const settle = () => {
      if (current === entry) current = null;
    };
    promise.then(settle, settle);
    return promise;
  }

  async function signOutAccount(): Promise<void> {
    await deps.invoke("native_auth_logout");
    await handOffSession(null);
  }

  return { handOffSession, signOutAccount };
}

let shared: SessionHandOff | null = null;

function page(): SessionHandOff {
  shared ??= createSessionHandOff({ invoke: (cmd) => bridgeInvoke(cmd), emit: bridgeEmit });
  return shared;
}

/** The page's hand-off (see `createSessionHandOff`). */
export const handOffSession = (session: HandOffSession | null): Promise<void> => page().handOffSession(session);
export const signOutAccount = (): Promise<void> => page().signOutAccount();

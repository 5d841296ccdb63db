// What the sign-in gate needs of the account subsystem, as one interface, and the records it
// passes around. `bridgeAccountPort` reaches the core's commands; tests hand in a scripted port.
import { handOffSession, signOutAccount } from "../session";
import { createAccountSync } from "../sync";
import { emit, invoke, listen } from "../../bridge";
import { ListWriter } from "../../lists/listSetting";
import type { SettingsStore } from "../../store/settingsStore";
import { isRecord } from "../../bridge/protocol";

export type Provider = "google" | "apple";

export const PROVIDER_NAMES: Readonly<Record<Provider, string>> = { google: "Google", apple: "Apple" };

export interface SessionUser {
  id: string;
  email?: string | null;
  displayName?: string | null;
  created_at?: string | null;
  user_metadata?: Record<string, unknown> | null;
  identities?: Array<{ identity_data?: Record<string, unknown> | null }> | null;
  [other: string]: unknown;
}

/** The signed-in session as the core reports it. */
export interface Session {
  user: SessionUser;
  generation?: number | null;
  /** Instants in the account service's own unit, as plain integers; only their order means anything here. */
  createdAt?: number;
  lastActiveAt?: number;
  idleExpiresAt?: number;
  absoluteExpiresAt?: number;
  [other: string]: unknown;
}

export interface AccountProfile {
  display_name?: string | null;
  email?: string | null;
  avatar_url?: string | null;
  is_developer?: boolean | null;
  [other: string]: unknown;
}

/** The reply of the account-state operation; the gate reads only these members. */
export interface AccountState {
  profile?: AccountProfile | null;
  identity?: { avatar_url?: string | null; [other: string]: unknown } | null;
  [other: string]: unknown;
}

/** A status event on "native-auth://state". */
export interface AuthStatusEvent {
  status: "pending" | "signedIn" | "signedOut" | "error" | "cancelled" | (string & {});
  attemptId?: string | null;
  session?: Session | null;
  error?: string | null;
}

export const AUTH_STATE_EVENT = "native-auth://state";

/** The failure of an account call that failed or timed out; the gate retries it. */
export const ACCOUNT_UNAVAILABLE = "Account unavailable";

/** The synced lists whose local edits are sent to the account at once. */
export type SyncedListKey = "personalDictionary" | "spokenSnippets" | "localNotes";
export const SYNCED_LIST_KEYS: ReadonlySet<string> = new Set<SyncedListKey>(["personalDictionary", "spokenSnippets", "localNotes"]);
/** Shared settings pushed to the account 800 ms after the last local edit. */
export const SHARED_SETTING_KEYS: ReadonlySet<string> = new Set(["language", "translationTargetLanguage", "measurementSystem", "userProfile"]);

/** What a stage of the account sync did: its work, or nothing (a stage that has nothing to do). */
export type StageOutcome = "done" | "skipped";

export interface AccountPort {
  /** Registers the handler for "native-auth://state"; resolves to the unlisten function. */
  listenAuthState(handler: (payload: unknown) => void): Promise<() => void>;
  getSession(): Promise<Session | null>;
  beginLogin(provider: Provider): Promise<{ attemptId: string }>;
  cancelLogin(): Promise<void>;
  getAccountState(): Promise<AccountState>;
  /** Brings the account's shared settings and synced lists in step with the local ones. */
  reconcile(accountState: AccountState, userId: string): Promise<StageOutcome>;
  /** Gets dictation ready for this session (or clears the cloud access for none). */
  handOverSession(session: Session | null): Promise<void>;
  /** Ends the session at the core and hands over no session. */
  signOut(): Promise<void>;
  clientLog(stage: string, code: string, ms: number): Promise<void>;
  syncList(userId: string, key: SyncedListKey): Promise<StageOutcome>;
  pushSharedSettings(keys: string[]): Promise<StageOutcome>;
  /** Unminimizes, shows and focuses the main window. */
  focusMainWindow(): Promise<void>;
}

/** A session needs at least a user with a string id; anything else is treated as none. */
export function asSession(value: unknown): Session | null {
  if (!isRecord(value) || !isRecord(value.user) || typeof value.user.id !== "string") return null;
  return value as Session;
}

export function sessionKey(session: Session): string {
  return `${session.user.id}:${session.generation ?? 0}`;
}

export interface BridgeAccountPortDeps {
  store: SettingsStore;
  /** The window's list writer, so that sync writes queue behind the pages' own; one of its own when absent. */
  lists?: ListWriter;
}

/**
 * The port over the core's commands. The session hand-off and sign-out, and the account sync
 * (reconcile, list passes, shared-settings push) are the account layer's (`../../account`).
 */
export function bridgeAccountPort({ store, lists }: BridgeAccountPortDeps): AccountPort {
  const sync = createAccountSync({
    store,
    lists: lists ?? new ListWriter({ store, emit, dispatchLocal: () => {} }),
    command: (cmd, args) =>
      cmd === "meetings_sync" ? invoke("meetings_sync") : invoke("native_auth_account_operation", args as { operation: string; body: unknown }),
    emit,
  });
  return {
    listenAuthState: (handler) => listen(AUTH_STATE_EVENT, (e) => handler(e.payload)),
    getSession: async () => asSession(await invoke("native_auth_get_session")),
    beginLogin: async (provider) => {
      const reply = await invoke("native_auth_begin_login", { provider });
      if (!isRecord(reply) || typeof reply.attemptId !== "string") throw "native_auth_unavailable";
      return { attemptId: reply.attemptId };
    },
    cancelLogin: async () => {
      await invoke("native_auth_cancel_login");
    },
    getAccountState: async () => {
      let reply: unknown;
      try {
        reply = await invoke("native_auth_account_operation", { operation: "get_account_state", body: {} });
      } catch {
        throw ACCOUNT_UNAVAILABLE;
      }
      if (!isRecord(reply) || Object.keys(reply).length === 0) throw "Missing account state";
      return reply as AccountState;
    },
    reconcile: async (accountState, userId) => {
      await sync.reconcileAccount(accountState, userId);
      return "done";
    },
    handOverSession: (session) => handOffSession(session),
    signOut: () => signOutAccount(),
    clientLog: async (stage, code, ms) => {
      await invoke("native_auth_client_log", { stage, code, ms });
    },
    syncList: async (userId, key) => {
      await sync.syncList(key, userId);
      return "done";
    },
    pushSharedSettings: async (keys) => {
      await sync.pushSharedSettings(keys);
      return "done";
    },
    focusMainWindow: async () => {
      await invoke("open_settings_window");
    },
  };
}

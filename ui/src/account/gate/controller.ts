// The sign-in gate's logic, free of any view: restore, browser sign-in attempts, session opens,
// account state, dictation readiness and sign-out.
//
// Everything runs on the page's one thread, but the awaited calls overlap: a restore may still
// be waiting when a status event or a sign-out arrives. One counter, the epoch, orders them:
// every session open, sign-in start, cancel, sign-out, "signedOut" status and the gate's own
// teardown raises it, and work that finds it changed drops its result. Status events that
// arrive while the core has not yet answered with the attempt id wait in the attempt's queue.
import { errorText } from "../../bridge/client";
import type { SettingsStore } from "../../store/settingsStore";
import {
  ACCOUNT_UNAVAILABLE,
  asSession,
  PROVIDER_NAMES,
  SHARED_SETTING_KEYS,
  sessionKey,
  SYNCED_LIST_KEYS,
  type AccountPort,
  type AccountState,
  type AuthStatusEvent,
  type Provider,
  type Session,
  type StageOutcome,
  type SyncedListKey,
} from "./account";

export const ACCOUNT_TIMEOUT_MS = 15_000;
export const RETRY_WAITS_MS = [1_000, 3_000] as const;
export const RETRY_WINDOW_MS = 20_000;
export const SLOW_NOTICE_MS = 1_500;
export const SHARED_SETTINGS_PUSH_MS = 800;
export const ACCOUNT_STATE_CACHE_KEY = "accountStateCache";

const TRANSIENT_FAILURES = new Set(["native_auth_unavailable", ACCOUNT_UNAVAILABLE]);

export const MESSAGES = {
  browserUnavailable: "Sorvane could not open your browser. Please try again.",
  cancelled: "Sign-in cancelled. You can try again.",
  expired: "Sign-in took too long. Please try again.",
  reauth: "Please sign in again to continue.",
  rateLimited: "Please wait a moment and try again.",
  keychain: "Sorvane could not save your sign-in to the Keychain. Please try again.",
  couldNotLoad: "Sorvane could not load your account. Check your connection and try again.",
  couldNotCancel: "Sorvane could not cancel sign-in. Please try again.",
  couldNotSignOut: "Sorvane could not sign out. Please try again.",
} as const;

/** The sentence the sign-in screen shows for a failure code. */
export function signInMessage(code: string): string {
  switch (code) {
    case "browser_unavailable":
      return MESSAGES.browserUnavailable;
    case "cancelled":
    case "login_cancelled":
      return MESSAGES.cancelled;
    case "expired":
    case "login_expired":
      return MESSAGES.expired;
    case "reauth_required":
      return MESSAGES.reauth;
    case "rate_limited":
      return MESSAGES.rateLimited;
    case "secure_storage_unavailable":
      return MESSAGES.keychain;
    default:
      return MESSAGES.couldNotLoad;
  }
}

/** A failure text as the stage log carries it: word characters only, at most 48. */
export function stageCode(failure: string): string {
  return failure.replace(/[^A-Za-z0-9_]+/g, "_").slice(0, 48) || "unknown";
}

/** A sync stage's log code: "skipped" for one that did nothing because it is not built yet. */
const stageResult = (outcome: StageOutcome) => (outcome === "skipped" ? "skipped" : "ok");

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Rejects with "Account unavailable" when the call has not settled within 15 s. */
export function withAccountTimeout<T>(call: Promise<T>, ms = ACCOUNT_TIMEOUT_MS): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(ACCOUNT_UNAVAILABLE), ms);
  });
  return Promise.race([call, timeout]).finally(() => clearTimeout(timer));
}

/**
 * At most three tries, 1 s and then 3 s apart, and only for the transient failures and while
 * less than 20 s have passed since the first. `wanted` stops retrying for work nobody waits for.
 */
export async function withAuthRetry<T>(op: () => Promise<T>, wanted: () => boolean = () => true): Promise<T> {
  const started = Date.now();
  for (let attempt = 0; ; attempt++) {
    try {
      return await op();
    } catch (error) {
      const retry =
        TRANSIENT_FAILURES.has(errorText(error)) &&
        attempt < RETRY_WAITS_MS.length &&
        Date.now() - started < RETRY_WINDOW_MS &&
        wanted();
      if (!retry) throw error;
      await sleep(RETRY_WAITS_MS[attempt]);
    }
  }
}

export type DictationReadiness = "preparing" | "ready" | "failed";

export interface GateState {
  session: Session | null;
  accountState: AccountState | null;
  loading: boolean;
  busy: boolean;
  provider: Provider | null;
  listenerReady: boolean;
  message: string | null;
  readiness: DictationReadiness;
  slow: boolean;
}

export type GateScreen = "loading" | "signIn" | "signedIn";

/** A cached state shows the window at once; without either piece the sign-in screen stays. */
export function gateScreen(state: GateState): GateScreen {
  if (state.session && state.accountState) return "signedIn";
  return state.loading ? "loading" : "signIn";
}

interface Attempt {
  id: string | null;
  starting: boolean;
  queue: unknown[];
  startedAt: number;
}

interface CachedAccountState {
  version: 1;
  userId: string;
  state: AccountState;
}

export interface GateDeps {
  port: AccountPort;
  store: SettingsStore;
  /** Only the window "main" is brought forward. */
  isMainWindow: boolean;
}

/** Before the first restore: the loading card. The view shows it too until its controller exists. */
export const INITIAL_GATE_STATE: GateState = {
  session: null,
  accountState: null,
  loading: true,
  busy: false,
  provider: null,
  listenerReady: false,
  message: null,
  readiness: "preparing",
  slow: false,
};

export class SignInGateController {
  private state: GateState = INITIAL_GATE_STATE;
  private readonly subscribers = new Set<() => void>();
  private epoch = 0;
  private restoreSeq = 0;
  private loadedKey: string | null = null;
  private inFlightOpen: { key: string; promise: Promise<void> } | null = null;
  private attempt: Attempt | null = null;
  private signingOut = false;
  private listenerFailed = false;
  private listenerRegistration: Promise<void> = Promise.resolve();
  private unlisten: (() => void) | null = null;
  private disposed = false;
  private slowTimer: ReturnType<typeof setTimeout> | undefined;
  private readonly pushTimers = new Map<string, ReturnType<typeof setTimeout>>();
  private screen: GateScreen = "loading";

  constructor(private readonly deps: GateDeps) {}

  // ------------------------------------------------------------------ observation

  getState = (): GateState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.subscribers.add(listener);
    return () => this.subscribers.delete(listener);
  };

  private update(patch: Partial<GateState>) {
    if (this.disposed) return;
    const next = { ...this.state, ...patch };
    if (next.readiness !== "preparing" || patch.readiness === "preparing") {
      // Settled, or a new round of preparing starts its own clock (see `prepareDictation`).
      this.disarmSlow();
      next.slow = false;
    }
    this.state = next;
    const screen = gateScreen(next);
    const previous = this.screen;
    this.screen = screen;
    for (const listener of [...this.subscribers]) listener();
    // The sign-in screen wants the user's attention: bring the window forward.
    if (screen === "signIn" && previous !== "signIn") this.bringForward();
  }

  private armSlow() {
    this.slowTimer = setTimeout(() => {
      this.slowTimer = undefined;
      if (this.state.readiness === "preparing") this.update({ slow: true });
    }, SLOW_NOTICE_MS);
  }

  private disarmSlow() {
    clearTimeout(this.slowTimer);
    this.slowTimer = undefined;
  }

  private bringForward() {
    if (this.deps.isMainWindow) this.deps.port.focusMainWindow().catch(() => {});
  }

  // ------------------------------------------------------------------ helpers

  private raiseEpoch(): number {
    return ++this.epoch;
  }

  private alive = () => !this.disposed;

  /**
   * Runs one stage and reports it once: "ok" (or what `outcome` makes of the value) or the
   * failure's code, and the time it took.
   */
  private async timed<T>(stage: string, op: () => Promise<T>, outcome: (value: T) => string = () => "ok"): Promise<T> {
    const started = Date.now();
    try {
      const value = await op();
      this.logStage(stage, outcome(value), Date.now() - started);
      return value;
    } catch (error) {
      this.logStage(stage, stageCode(errorText(error)), Date.now() - started);
      throw error;
    }
  }

  private logStage(stage: string, code: string, ms: number) {
    this.deps.port.clientLog(stage, code, Math.max(0, Math.round(ms))).catch(() => {});
  }

  // ------------------------------------------------------------------ start and teardown

  /** Registers the status listener, then restores the stored session. */
  start(): void {
    this.listenerFailed = false;
    this.listenerRegistration = this.deps.port.listenAuthState((payload) => this.onStatus(payload)).then(
      (unlisten) => {
        if (this.disposed) {
          unlisten();
          return;
        }
        this.unlisten = unlisten;
        this.update({ listenerReady: true });
        void this.restore();
      },
      () => {
        this.listenerFailed = true;
        this.update({ message: MESSAGES.couldNotLoad, loading: false });
      },
    );
  }

  dispose(): void {
    this.raiseEpoch();
    this.unlisten?.();
    this.unlisten = null;
    this.disarmSlow();
    for (const timer of this.pushTimers.values()) clearTimeout(timer);
    this.pushTimers.clear();
    this.disposed = true;
    this.subscribers.clear();
  }

  /** "Try again": the restore again, or the listener when that is what failed. */
  tryAgain(): void {
    if (this.listenerFailed) this.start();
    else void this.restore();
  }

  // ------------------------------------------------------------------ restore

  async restore(): Promise<void> {
    const started = Date.now();
    const noted = this.epoch;
    const seq = ++this.restoreSeq;
    this.update({ loading: true, message: null });
    let openedEpoch: number | null = null;
    try {
      await this.listenerRegistration;
      const session = await withAuthRetry(
        () => this.timed("get_session", () => withAccountTimeout(this.deps.port.getSession().then(asSession))),
        this.alive,
      );
      if (this.epoch !== noted) return;
      if (session) {
        const opening = this.open(session);
        openedEpoch = this.epoch;
        await opening;
      } else {
        this.loadedKey = null;
        this.update({ session: null, accountState: null });
        this.deps.port.handOverSession(null).catch(() => {});
      }
      this.logStage("restore", "ok", Date.now() - started);
    } catch (error) {
      const text = errorText(error);
      this.logStage("restore", stageCode(text), Date.now() - started);
      if (this.epoch === noted || this.epoch === openedEpoch) this.update({ message: signInMessage(text) });
    } finally {
      // A newer restore owns the loading flag; a superseded one must not leave it on for good.
      if (seq === this.restoreSeq) this.update({ loading: false });
    }
  }

  // ------------------------------------------------------------------ session opens

  /** Shows the session and its account state; opens for the same key share one promise. */
  open(session: Session, fresh = false): Promise<void> {
    const key = sessionKey(session);
    if (this.inFlightOpen && this.inFlightOpen.key === key) return this.inFlightOpen.promise;
    const epoch = this.raiseEpoch();
    const previous = this.state.session;
    if (!previous || previous.user.id !== session.user.id) {
      this.loadedKey = null;
      this.update({ accountState: null });
    }
    const useCache = !fresh && this.state.accountState === null;
    this.update({ session });
    void this.prepareDictation(session);

    const promise = (async () => {
      if (useCache) {
        const started = Date.now();
        const cached = await this.readCache(session.user.id);
        if (this.epoch !== epoch) return;
        if (cached) {
          this.logStage("open_from_cache", "ok", Date.now() - started);
          this.update({ accountState: cached, message: null });
          this.loadAccountState(session, epoch, key, false).catch(() => {});
          return;
        }
      }
      await this.loadAccountState(session, epoch, key, true);
    })();
    const entry = { key, promise };
    this.inFlightOpen = entry;
    const clear = () => {
      if (this.inFlightOpen === entry) this.inFlightOpen = null;
    };
    promise.then(clear, clear);
    return promise;
  }

  private async loadAccountState(session: Session, epoch: number, key: string, wait: boolean): Promise<void> {
    const accountState = await withAuthRetry(
      () => this.timed("account_state", () => withAccountTimeout(this.deps.port.getAccountState())),
      this.alive,
    );
    if (this.epoch !== epoch) return;
    const reconciling = this.timed("reconcile", () => this.deps.port.reconcile(accountState, session.user.id), stageResult).catch(
      () => {},
    );
    if (wait) await reconciling;
    if (this.epoch !== epoch) return;
    this.loadedKey = key;
    this.update({ accountState, message: null });
    void this.writeCache(session.user.id, accountState);
  }

  private async readCache(userId: string): Promise<AccountState | null> {
    try {
      const cached = (await this.deps.store.get(ACCOUNT_STATE_CACHE_KEY)) as Partial<CachedAccountState> | undefined;
      if (!cached || typeof cached !== "object" || cached.version !== 1 || cached.userId !== userId) return null;
      return cached.state && typeof cached.state === "object" ? cached.state : null;
    } catch {
      return null;
    }
  }

  private writeCache(userId: string, accountState: AccountState) {
    return this.storeCache({
      version: 1,
      userId,
      state: { profile: accountState.profile ?? null, identity: accountState.identity ?? null, settings: null, settings_updated_at: null },
    });
  }

  /** Forgets the cached profile at sign-out; null reads as no cache for anyone. */
  private deleteCache() {
    return this.storeCache(null);
  }

  private async storeCache(entry: CachedAccountState | null) {
    try {
      await this.deps.store.set(ACCOUNT_STATE_CACHE_KEY, entry);
      await this.deps.store.save();
    } catch {
      // The cache only speeds up the next start; a stale one is ignored for any other user and
      // replaced at the next sign-in.
    }
  }

  // ------------------------------------------------------------------ dictation readiness

  async prepareDictation(session: Session): Promise<void> {
    const key = sessionKey(session);
    // "preparing" counts from the first preparation of a round; a repeated one keeps the clock.
    const { readiness, slow } = this.state;
    if (readiness === "failed" || (readiness === "preparing" && this.slowTimer === undefined && !slow)) {
      this.update({ readiness: "preparing" });
      this.armSlow();
    }
    let outcome: DictationReadiness;
    try {
      await withAuthRetry(() => this.timed("prepare_dictation", () => this.deps.port.handOverSession(session)), this.alive);
      outcome = "ready";
    } catch {
      outcome = "failed";
    }
    const shown = this.state.session;
    if (shown && sessionKey(shown) === key) this.update({ readiness: outcome });
  }

  retryDictation(): void {
    if (this.state.session) void this.prepareDictation(this.state.session);
  }

  /** Re-opens the current session fresh; the main window calls it after each new usage entry. */
  async refreshAccount(): Promise<void> {
    if (this.state.session) await this.open(this.state.session, true);
  }

  /** System wake, a token refresh request, or the network coming back. */
  handleWake(): void {
    const session = this.state.session;
    if (!session) return;
    void this.prepareDictation(session);
    if (this.loadedKey === null) this.open(session, true).catch(() => {});
  }

  /** A local edit of synced data in the main window. */
  handleLocalSettingChanged(key: string): void {
    const session = this.state.session;
    if (!session) return;
    if (SYNCED_LIST_KEYS.has(key)) {
      this.timed("list_sync", () => this.deps.port.syncList(session.user.id, key as SyncedListKey), stageResult).catch(() => {});
    } else if (SHARED_SETTING_KEYS.has(key)) {
      clearTimeout(this.pushTimers.get(key));
      this.pushTimers.set(
        key,
        setTimeout(() => {
          this.pushTimers.delete(key);
          this.timed("settings_push", () => this.deps.port.pushSharedSettings([key]), stageResult).catch(() => {});
        }, SHARED_SETTINGS_PUSH_MS),
      );
    }
  }

  // ------------------------------------------------------------------ status events

  private onStatus(payload: unknown): void {
    if (this.disposed || this.signingOut) return;
    const attempt = this.attempt;
    if (attempt?.starting) {
      attempt.queue.push(payload);
      return;
    }
    this.handleStatus(payload);
  }

  private handleStatus(payload: unknown): void {
    if (typeof payload !== "object" || payload === null) return;
    const event = payload as AuthStatusEvent;
    const attemptId = typeof event.attemptId === "string" && event.attemptId !== "" ? event.attemptId : null;
    if (attemptId !== null && (!this.attempt || this.attempt.id !== attemptId)) return;

    switch (event.status) {
      case "signedIn": {
        const session = asSession(event.session);
        if (!session) return;
        if (attemptId === null && !this.state.session) return;
        this.attempt = null;
        this.update({ busy: false });
        const key = sessionKey(session);
        if (this.loadedKey === key) return;
        this.open(session).then(
          () => {
            const shown = this.state.session;
            if (attemptId !== null && shown && sessionKey(shown) === key) this.bringForward();
          },
          () => {
            if (!this.disposed) this.update({ message: MESSAGES.couldNotLoad });
          },
        );
        return;
      }
      case "signedOut":
        this.raiseEpoch();
        this.loadedKey = null;
        this.inFlightOpen = null;
        this.attempt = null;
        this.update({ session: null, accountState: null, busy: false, readiness: "preparing" });
        void this.deleteCache();
        this.deps.port.handOverSession(null).catch(() => {});
        return;
      case "error":
      case "cancelled": {
        const failure = typeof event.error === "string" && event.error !== "" ? event.error : event.status;
        this.logStage("login_status", stageCode(failure), this.attempt ? Date.now() - this.attempt.startedAt : 0);
        this.attempt = null;
        this.update({ busy: false, message: signInMessage(failure) });
        return;
      }
      default:
        return;
    }
  }

  // ------------------------------------------------------------------ user actions

  /** Starts a browser sign-in; ignored while one runs or before the listener is in place. */
  async signIn(provider: Provider): Promise<void> {
    if (this.attempt || !this.state.listenerReady || this.disposed) return;
    this.raiseEpoch();
    const attempt: Attempt = { id: null, starting: true, queue: [], startedAt: Date.now() };
    this.attempt = attempt;
    this.update({ provider, busy: true, message: null });
    try {
      await this.listenerRegistration;
      const reply = await this.deps.port.beginLogin(provider);
      if (this.disposed || this.attempt !== attempt) return;
      attempt.id = reply.attemptId;
      attempt.starting = false;
      const queued = attempt.queue;
      attempt.queue = [];
      for (const payload of queued) {
        // A replayed event may end the attempt; later ones then meet no attempt and are ignored.
        this.handleStatus(payload);
      }
    } catch (error) {
      if (this.disposed || this.attempt !== attempt) return;
      this.attempt = null;
      this.update({ busy: false, message: signInMessage(errorText(error)) });
    }
  }

  async cancel(): Promise<void> {
    this.raiseEpoch();
    this.attempt = null;
    let message: string = MESSAGES.cancelled;
    try {
      await this.deps.port.cancelLogin();
    } catch {
      message = MESSAGES.couldNotCancel;
    }
    this.update({ message, busy: false });
  }

  /** The context's `signOut` and the screens' "Sign out" buttons. */
  signOut = async (): Promise<void> => {
    this.raiseEpoch();
    this.attempt = null;
    this.inFlightOpen = null;
    this.loadedKey = null;
    this.signingOut = true;
    // No provider: the busy line and buttons speak of a sign-in only while one runs.
    this.update({ busy: true, provider: null });
    try {
      await this.deps.port.signOut();
      await this.deleteCache();
      this.update({ session: null, accountState: null, message: null, readiness: "preparing" });
    } catch {
      this.update({ accountState: null, message: MESSAGES.couldNotSignOut });
    } finally {
      this.signingOut = false;
      this.update({ busy: false });
    }
  };

  /** Text for the busy line of the sign-in screen. */
  static waitingText(provider: Provider): string {
    return `Waiting for ${PROVIDER_NAMES[provider]} sign-in to finish in your browser...`;
  }
}

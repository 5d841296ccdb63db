// Stands in front of the main window: nothing of the application shows until a user is signed
// in and the account state is loaded. The logic is `SignInGateController`; this is its view.
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { listen } from "../../bridge";
import { listenUntilStopped } from "../../bridge/client";
import type { ListWriter } from "../../lists/listSetting";
import { LOCAL_SETTING_CHANGED, type SettingsStore } from "../../store/settingsStore";
import { bridgeAccountPort, PROVIDER_NAMES, type AccountPort, type AccountState, type Provider, type Session, type SessionUser } from "./account";
import { AuthCard } from "./AuthCard";
import { gateScreen, INITIAL_GATE_STATE, SignInGateController, type GateState } from "./controller";
import { SignedInErrorBoundary } from "./SignedInErrorBoundary";

/** The signed-in user as the gate hands it to the main window. */
export interface AccountContext {
  user: SessionUser;
  session: Session;
  accountState: AccountState;
  /** Re-opens the current session fresh. */
  refreshAccount: () => Promise<void>;
  signOut: () => Promise<void>;
}

const AccountContextValue = createContext<AccountContext | null>(null);

/** The signed-in account, or null outside the gate's signed-in view. */
export function useAccount(): AccountContext | null {
  return useContext(AccountContextValue);
}

/** The same-window notice of a local edit of synced data. */

export interface SignInGateProps {
  store: SettingsStore;
  /** The window "main" is brought forward when it needs the user. */
  isMainWindow: boolean;
  port?: AccountPort;
  /** The window's list writer; the account sync writes the lists on its queues. */
  lists?: ListWriter;
  children: ReactNode;
}

const noSubscribe = () => () => {};
const initialState = () => INITIAL_GATE_STATE;

export function SignInGate({ store, isMainWindow, port, lists, children }: SignInGateProps) {
  const [controller, setController] = useState<SignInGateController | null>(null);

  useEffect(() => {
    const c = new SignInGateController({ port: port ?? bridgeAccountPort({ store, lists }), store, isMainWindow });
    c.start();
    setController(c);

    const wake = () => c.handleWake();
    const stops = (["system-did-wake", "account-token-refresh-requested"] as const).map((event) => listenUntilStopped(listen, event, wake));
    const onLocal = (e: Event) => {
      const key = (e as CustomEvent<{ key?: unknown }>).detail?.key;
      if (typeof key === "string") c.handleLocalSettingChanged(key);
    };
    window.addEventListener("online", wake);
    window.addEventListener(LOCAL_SETTING_CHANGED, onLocal);
    return () => {
      for (const stop of stops) stop();
      window.removeEventListener("online", wake);
      window.removeEventListener(LOCAL_SETTING_CHANGED, onLocal);
      c.dispose();
    };
  }, [port, store, isMainWindow, lists]);

  const state = useSyncExternalStore(controller?.subscribe ?? noSubscribe, controller?.getState ?? initialState);
  const screen = gateScreen(state);

  const account = useMemo<AccountContext | null>(() => {
    if (!controller || !state.session || !state.accountState) return null;
    return {
      user: state.session.user,
      session: state.session,
      accountState: state.accountState,
      refreshAccount: () => controller.refreshAccount(),
      signOut: controller.signOut,
    };
  }, [controller, state.session, state.accountState]);

  if (!controller || screen === "loading") {
    return (
      <AuthCard screen="loading" title="Loading Sorvane" message={<p className="auth-card__message">Checking account state...</p>} />
    );
  }

  if (screen === "signedIn" && account) {
    return (
      <AccountContextValue.Provider value={account}>
        <SignedInErrorBoundary onSignOut={() => void controller.signOut()}>{children}</SignedInErrorBoundary>
        <DictationNotice state={state} onRetry={() => controller.retryDictation()} />
      </AccountContextValue.Provider>
    );
  }

  return <SignInScreen state={state} controller={controller} />;
}

function DictationNotice({ state, onRetry }: { state: GateState; onRetry: () => void }) {
  if (state.readiness === "failed") {
    return (
      <div className="gate-notice" role="status">
        <span>Dictation isn't ready yet. You're still signed in.</span>
        <button type="button" className="kit-button is-secondary" onClick={onRetry}>
          Retry
        </button>
      </div>
    );
  }
  if (state.readiness === "preparing" && state.slow) {
    return (
      <div className="gate-notice" role="status">
        <span>Getting dictation ready…</span>
      </div>
    );
  }
  return null;
}

const PROVIDER_MARKS: Readonly<Record<Provider, string>> = {
  google:
    "M21.6 12.2c0-.7-.1-1.4-.2-2H12v3.8h5.4a4.6 4.6 0 0 1-2 3v2.5h3.2c1.9-1.7 3-4.3 3-7.3ZM12 22c2.7 0 5-.9 6.6-2.4l-3.2-2.5c-.9.6-2 1-3.4 1-2.6 0-4.8-1.8-5.6-4.1H3.1v2.6A10 10 0 0 0 12 22Zm-5.6-8c-.2-.6-.3-1.3-.3-2s.1-1.4.3-2V7.4H3.1a10 10 0 0 0 0 9.2L6.4 14ZM12 5.9c1.5 0 2.8.5 3.8 1.5l2.9-2.9A10 10 0 0 0 3.1 7.4L6.4 10c.8-2.4 3-4.1 5.6-4.1Z",
  apple:
    "M16.4 12.7c0-2.4 2-3.6 2.1-3.7-1.2-1.7-3-1.9-3.6-1.9-1.5-.2-3 .9-3.8.9-.8 0-2-.9-3.3-.9a4.9 4.9 0 0 0-4.1 2.5c-1.8 3.1-.5 7.6 1.2 10.1.8 1.2 1.8 2.6 3.1 2.5 1.3-.1 1.7-.8 3.2-.8s1.9.8 3.2.8c1.4 0 2.2-1.2 3-2.5.9-1.4 1.3-2.7 1.3-2.8 0 0-2.6-1-2.6-4.2ZM14 5.4c.7-.8 1.2-2 1-3.1-1 0-2.2.7-2.9 1.5-.6.7-1.2 1.9-1 3 1.1.1 2.2-.6 2.9-1.4Z",
};

function ProviderMark({ provider }: { provider: Provider }) {
  return (
    <svg width="16" height="16" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
      <path fill="#ffffff" d={PROVIDER_MARKS[provider]} />
    </svg>
  );
}

function SignInScreen({ state, controller }: { state: GateState; controller: SignInGateController }) {
  const providerButton = (provider: Provider) => {
    const running = state.busy && state.provider === provider;
    return (
      <button
        key={provider}
        type="button"
        className="kit-button is-provider"
        disabled={state.busy || !state.listenerReady}
        onClick={() => void controller.signIn(provider)}
      >
        <ProviderMark provider={provider} />
        {running ? `Waiting for ${PROVIDER_NAMES[provider]}...` : `Continue with ${PROVIDER_NAMES[provider]}`}
      </button>
    );
  };

  return (
    <AuthCard
      screen="signIn"
      title="Sign In"
      message={
        <>
          <p className="auth-card__lead">Your Sorvane account keeps your stats and settings in step across your devices.</p>
          {state.message && (
            <p className="auth-card__message is-alert" role="alert">
              {state.message}
            </p>
          )}
          {state.busy && state.provider && (
            <p className="auth-card__message" role="status">
              {SignInGateController.waitingText(state.provider)}
            </p>
          )}
        </>
      }
    >
      {providerButton("google")}
      {providerButton("apple")}
      {state.message && (
        <button type="button" className="kit-button is-secondary" disabled={state.busy} onClick={() => controller.tryAgain()}>
          Try again
        </button>
      )}
      {state.busy && (
        <button type="button" className="kit-button is-secondary" onClick={() => void controller.cancel()}>
          Cancel
        </button>
      )}
      {state.session && !state.accountState && (
        <button type="button" className="kit-button is-secondary" disabled={state.busy} onClick={() => void controller.signOut()}>
          Sign out
        </button>
      )}
    </AuthCard>
  );
}

// A scripted stand-in for the account subsystem's commands, for gate and frame tests.
import type { AccountPort, AccountState, Provider, Session, StageOutcome, SyncedListKey } from "../account/gate/account";

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export type Answer<T> = T | { fail: unknown } | Deferred<T>;

/** Plays the account subsystem: each call takes the next scripted answer (the last one repeats). */
export class ScriptedPort implements AccountPort {
  statusHandler: ((payload: unknown) => void) | null = null;
  log: Array<{ stage: string; code: string; ms: number }> = [];
  calls: Record<string, number> = {};
  sessions: Array<Answer<Session | null>> = [null];
  accountStates: Array<Answer<AccountState>> = [{ profile: { display_name: "Ada" } }];
  logins: Array<Answer<{ attemptId: string }>> = [{ attemptId: "a1" }];
  handOvers: Array<Answer<void>> = [undefined];
  signOuts: Array<Answer<void>> = [undefined];
  handedOver: Array<string | null> = [];
  synced: string[] = [];
  pushed: string[][] = [];
  /** What reconcile, list sync and the settings push report. */
  stageOutcome: StageOutcome = "done";

  private next<T>(name: string, script: Array<Answer<T>>): Promise<T> {
    this.calls[name] = (this.calls[name] ?? 0) + 1;
    const answer = script.length > 1 ? script.shift()! : script[0];
    if (answer && typeof answer === "object" && "promise" in answer) return answer.promise;
    if (answer && typeof answer === "object" && "fail" in answer) return Promise.reject(answer.fail);
    return Promise.resolve(answer as T);
  }

  count(name: string) {
    return this.calls[name] ?? 0;
  }

  emitStatus(payload: unknown) {
    this.statusHandler!(payload);
  }

  listenAuthState = async (handler: (payload: unknown) => void) => {
    this.statusHandler = handler;
    return () => {
      this.statusHandler = null;
    };
  };
  getSession = () => this.next("getSession", this.sessions);
  beginLogin = (_provider: Provider) => this.next("beginLogin", this.logins);
  cancelLogin = async () => void this.count("cancel");
  getAccountState = () => this.next("getAccountState", this.accountStates);
  reconcile = async () => {
    this.calls.reconcile = this.count("reconcile") + 1;
    return this.stageOutcome;
  };
  handOverSession = (session: Session | null) => {
    this.handedOver.push(session ? session.user.id : null);
    return session ? this.next("handOver", this.handOvers) : Promise.resolve();
  };
  signOut = () => this.next("signOut", this.signOuts);
  clientLog = async (stage: string, code: string, ms: number) => void this.log.push({ stage, code, ms });
  syncList = async (_userId: string, key: SyncedListKey) => {
    this.synced.push(key);
    return this.stageOutcome;
  };
  pushSharedSettings = async (keys: string[]) => {
    this.pushed.push(keys);
    return this.stageOutcome;
  };
  focusMainWindow = async () => void (this.calls.focus = this.count("focus") + 1);
}


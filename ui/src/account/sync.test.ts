import { describe, expect, it } from "vitest";
import { ListWriter } from "../lists/listSetting";
import { MemoryStore } from "../testing/memoryStore";
import { deferred, type Deferred } from "../testing/scriptedAccount";
import type { AccountDataRecord, ListKind } from "./records";
import { createAccountSync, type AccountSyncCommand } from "./sync";

const UID = "u-ada";
const OTHER = "u-bob";
const PASS = "2026-03-01T12:00:00.000Z";
const T = (day: number) => `2026-02-${String(day).padStart(2, "0")}T08:00:00.000Z`;

type Call = { cmd: AccountSyncCommand; operation?: string; body?: Record<string, unknown> };

/**
 * The core's account operations over an account service that keeps each kind's records: a change
 * is taken when it is new or later than the stored copy, and every reply is the whole list.
 * "sync_account_data" calls named in `held` wait for the test; those in `failing` fail.
 */
function fakeAccount(seed: Partial<Record<ListKind, AccountDataRecord[]>> = {}) {
  const records: Record<string, AccountDataRecord[]> = { dictionary: [], snippets: [], notes: [], ...structuredClone(seed) };
  const calls: Call[] = [];
  const held: Array<Deferred<void>> = [];
  // Countdown to the "sync_account_data" call that fails (1: the next one).
  let failIn = 0;
  const command = async (cmd: AccountSyncCommand, args?: Record<string, unknown>) => {
    const call: Call = { cmd, operation: args?.operation as string | undefined, body: args?.body as Record<string, unknown> | undefined };
    calls.push(call);
    if (cmd === "meetings_sync") return null;
    if (call.operation !== "sync_account_data") return {};
    const fails = failIn > 0 && --failIn === 0;
    const gate = held.shift();
    if (gate) await gate.promise;
    if (fails) throw "account_rate_limited";
    const kind = call.body!.kind as string;
    for (const change of call.body!.changes as AccountDataRecord[]) {
      const list = records[kind]!;
      const at = list.findIndex((r) => r.id === change.id);
      if (at < 0) list.push({ ...change, ...(kind === "dictionary" ? { created_at: change.client_updated_at } : {}) });
      else if (Date.parse(change.client_updated_at) > Date.parse(list[at]!.client_updated_at)) list[at] = { ...list[at], ...change };
    }
    return { records: structuredClone(records[kind]) };
  };
  const hold = () => {
    const gate = deferred<void>();
    held.push(gate);
    return gate;
  };
  const failNext = (nth = 1) => void (failIn = nth);
  const sent = (kind?: string) =>
    calls.filter((c) => c.operation === "sync_account_data" && (!kind || c.body!.kind === kind)).map((c) => c.body!.changes as AccountDataRecord[]);
  return { command, calls, records, hold, failNext, sent };
}

/** Polls a condition for up to a second. */
async function until(condition: () => boolean) {
  for (let i = 0; i < 200 && !condition(); i++) await new Promise((resolve) => setTimeout(resolve, 5));
  expect(condition()).toBe(true);
}

function harness(initial: Record<string, unknown> = {}, seed: Partial<Record<ListKind, AccountDataRecord[]>> = {}) {
  const store = new MemoryStore(initial);
  const account = fakeAccount(seed);
  const events: Array<{ event: string; payload: unknown }> = [];
  const emit = async (event: string, payload: unknown) => void events.push({ event, payload });
  const locals: string[] = [];
  const lists = new ListWriter({ store, emit, dispatchLocal: (key) => locals.push(key) });
  let ids = 0;
  const sync = createAccountSync({ store, lists, command: account.command, emit, now: () => new Date(PASS), newId: () => `new-${++ids}` });
  const stored = (key: string) => store.map.get(key);
  return { store, account, events, lists, locals, sync, stored };
}

const word = (id: string, w: string, updatedAt = T(1), more: Record<string, unknown> = {}) => ({ id, word: w, updatedAt, ...more });
const term = (id: string, t: string, at = T(1), more: Record<string, unknown> = {}): AccountDataRecord => ({
  id,
  term: t,
  spoken_as: null,
  replacement: null,
  client_updated_at: at,
  deleted_at: null,
  created_at: T(1),
  ...more,
});
const cue = (id: string, trigger: string, updatedAt: string) => ({ id, trigger, expansion: `${trigger}!`, updatedAt });
const cueRecord = (id: string, trigger: string, at: string, deleted_at: string | null = null): AccountDataRecord => ({
  id,
  trigger,
  expansion: `${trigger}!`,
  client_updated_at: at,
  deleted_at,
});

describe("a sync pass", () => {
  it("sends what is newer here, writes the service's list, its snapshot and owner, then announces it", async () => {
    const h = harness(
      {
        personalDictionary: [
          word("a", " Niamh ", T(5), { spokenAs: " neeve " }), // newer than the service's copy: sent
          word("b", "Siobhán", T(2)), // equal times: the service's copy stays
          { word: "Aoife", updatedAt: "yesterday" }, // no id: sent with a new one, stamped with the pass time
          word("c", "   "), // a blank word is not sent, but stays stored
        ],
      },
      { dictionary: [term("a", "Niamh", T(3)), term("b", "Siobhan", T(2), { spoken_as: "shiv-awn" })] },
    );
    await h.sync.syncDictionary(UID);

    expect(h.account.sent("dictionary")).toEqual([
      [],
      [
        { id: "a", term: "Niamh", spoken_as: "neeve", replacement: null, client_updated_at: T(5), deleted_at: null },
        { id: "new-1", term: "Aoife", spoken_as: null, replacement: null, client_updated_at: PASS, deleted_at: null },
      ],
    ]);
    const list = [
      { id: "a", word: "Niamh", spokenAs: "neeve", updatedAt: T(5), addedAt: T(1) },
      { id: "b", word: "Siobhan", spokenAs: "shiv-awn", updatedAt: T(2), addedAt: T(1) },
      { id: "new-1", word: "Aoife", updatedAt: PASS, addedAt: PASS },
      word("c", "   "),
    ];
    expect(h.stored("personalDictionary")).toEqual(list);
    expect(h.stored("accountDictionaryOwnerUserId")).toBe(UID);
    expect(h.stored(`accountDictionarySyncSnapshot:${UID}`)).toEqual(h.account.records.dictionary);
    expect(h.store.saved).toHaveLength(1);
    expect(h.events).toEqual([{ event: "setting-changed", payload: { key: "personalDictionary", value: list } }]);
    // A sync write is not a local edit: it starts no further pass.
    expect(h.locals).toEqual([]);
  });

  it("uses the records it is given instead of fetching, and orders cues and notes newest first", async () => {
    const h = harness({
      spokenSnippets: [cue("old", "sig", T(1))],
      localNotes: [{ id: "n1", body: "buy milk", category: "Home", color: "blue", updatedAt: T(1) }],
    });
    // First sign-in on this computer: no owner yet, so the local cue is uploaded.
    h.account.records.snippets!.push(cueRecord("new", "addr", T(4)));
    await h.sync.syncSnippets(UID, structuredClone(h.account.records.snippets));
    expect(h.account.sent("snippets")).toEqual([[{ id: "old", trigger: "sig", expansion: "sig!", client_updated_at: T(1), deleted_at: null }]]);
    expect((h.stored("spokenSnippets") as Array<{ id: string }>).map((c) => c.id)).toEqual(["new", "old"]);

    const notes: AccountDataRecord[] = [
      { id: "n1", title: "Milk", body: "buy milk", category: null, color: "", client_updated_at: T(1), deleted_at: null },
      { id: "n2", title: "", body: "call", category: "Work", color: "red", client_updated_at: T(9), deleted_at: null },
    ];
    h.account.records.notes!.push(...notes);
    await h.sync.syncNotes(UID, notes);
    expect(h.account.sent("notes")).toEqual([]);
    // A category that is not text comes from the local note; an empty colour is left out.
    expect(h.stored("localNotes")).toEqual([
      { id: "n2", title: "", body: "call", updatedAt: T(9), category: "Work", color: "red" },
      { id: "n1", title: "Milk", body: "buy milk", updatedAt: T(1), category: "Home" },
    ]);
  });

  it("sends a local deletion as a tombstone and drops what the service deleted", async () => {
    const h = harness(
      { spokenSnippets: [cue("keep", "k", T(1)), cue("gone", "g", T(1)), cue("stale", "s", T(1))] },
      { snippets: [cueRecord("keep", "k", T(1)), cueRecord("gone", "g", T(1)), cueRecord("stale", "s", T(1))] },
    );
    await h.sync.syncSnippets(UID);
    // Deleted here after that pass; "stale" was deleted on another computer later than our copy.
    h.store.map.set("spokenSnippets", [cue("keep", "k", T(1)), cue("stale", "s", T(1))]);
    h.account.records.snippets![2] = cueRecord("stale", "s", T(6), T(6));

    await h.sync.syncSnippets(UID);
    expect(h.account.sent("snippets").at(-1)).toEqual([{ ...cueRecord("gone", "g", PASS, PASS) }]);
    expect(h.stored("spokenSnippets")).toEqual([cue("keep", "k", T(1))]);
    // Tombstones stay in the snapshot and are not sent again.
    expect((h.stored(`accountSnippetsSyncSnapshot:${UID}`) as AccountDataRecord[]).filter((r) => r.deleted_at).map((r) => r.id)).toEqual(["gone", "stale"]);
    await h.sync.syncSnippets(UID);
    expect(h.account.sent("snippets").at(-1)).toEqual([]);
  });

  it("removes a synced word or trigger made blank here along with the tombstone it sends", async () => {
    const h = harness(
      { personalDictionary: [word("w", "Niamh"), word("never", "  ")], spokenSnippets: [cue("c", "sig", T(1))] },
      { dictionary: [term("w", "Niamh")], snippets: [cueRecord("c", "sig", T(1))] },
    );
    await h.sync.syncDictionary(UID);
    await h.sync.syncSnippets(UID);
    h.store.map.set("personalDictionary", [word("w", " ", T(4)), word("never", "  ")]);
    h.store.map.set("spokenSnippets", [cue("c", "  ", T(4))]);

    await h.sync.syncDictionary(UID);
    await h.sync.syncSnippets(UID);
    const tombstones = (kind: ListKind) => h.account.sent(kind).at(-1)!.map((r) => [r.id, r.deleted_at]);
    expect(tombstones("dictionary")).toEqual([["w", PASS]]);
    expect(tombstones("snippets")).toEqual([["c", PASS]]);
    // Gone here too; a blank word that was never synced is the user's and stays.
    expect(h.stored("personalDictionary")).toEqual([word("never", "  ")]);
    expect(h.stored("spokenSnippets")).toEqual([]);
  });

  it("empties a list that belongs to another user before the pass and keeps that user's snapshot", async () => {
    const theirs = [cueRecord("b1", "bob's", T(1))];
    const h = harness({
      spokenSnippets: [cue("b1", "bob's", T(1))],
      accountSnippetsOwnerUserId: OTHER,
      [`accountSnippetsSyncSnapshot:${OTHER}`]: theirs,
    });
    await h.sync.syncSnippets(UID);
    expect(h.account.sent("snippets")).toEqual([[]]);
    expect(h.stored("spokenSnippets")).toEqual([]);
    expect(h.stored("accountSnippetsOwnerUserId")).toBe(UID);
    expect(h.stored(`accountSnippetsSyncSnapshot:${OTHER}`)).toEqual(theirs);
  });

  it("writes and announces nothing when a call fails", async () => {
    for (const [name, nth] of [["the fetch", 1], ["the exchange of changes", 2]] as const) {
      const h = harness({ spokenSnippets: [cue("a", "a", T(1))] });
      h.account.failNext(nth);
      await expect(h.sync.syncSnippets(UID), name).rejects.toThrow("Account unavailable");
      expect(h.account.sent("snippets"), name).toHaveLength(nth);
      expect(h.store.writes(), name).toEqual([]);
      expect(h.events, name).toEqual([]);
    }
  });
});

describe("overlapping passes", () => {
  it("keep an edit another window writes between the pass's last read and its write", async () => {
    const h = harness({ spokenSnippets: [cue("a", "a", T(1))] }, { snippets: [cueRecord("a", "a", T(1)), cueRecord("r", "remote", T(2))] });
    // The tray popover adds a cue at the moment the pass writes its answer back.
    const compareAndSet = h.store.setIfUnchanged.bind(h.store);
    let popoverWrote = false;
    h.store.setIfUnchanged = async (entries) => {
      if (!popoverWrote) {
        popoverWrote = true;
        h.store.map.set("spokenSnippets", [cue("p", "popover", T(9)), ...(h.store.map.get("spokenSnippets") as unknown[])]);
      }
      return compareAndSet(entries);
    };
    await h.sync.syncSnippets(UID);

    const ids = (h.stored("spokenSnippets") as Array<{ id: string }>).map((x) => x.id);
    expect(ids).toEqual(["p", "r", "a"]);
    expect(h.store.ops.filter((o) => o.op === "unchanged-failed")).toEqual([{ op: "unchanged-failed", key: "spokenSnippets" }]);
    expect(h.events.at(-1)).toEqual({ event: "setting-changed", payload: { key: "spokenSnippets", value: h.stored("spokenSnippets") } });
  });

  it("keep every local edit made while a pass is in flight, even when the next pass fails", async () => {
    const h = harness(
      { spokenSnippets: [cue("a", "a", T(1)), cue("b", "b", T(1)), cue("c", "c", T(1))] },
      { snippets: [cueRecord("a", "a", T(1)), cueRecord("b", "b", T(1)), cueRecord("c", "c", T(1)), cueRecord("r", "remote", T(2))] },
    );
    const fetching = h.account.hold();
    const first = h.sync.syncSnippets(UID);
    await until(() => h.account.calls.length === 1);

    // While the first pass waits for the service, the page adds E, edits b and deletes c; each
    // local write asks for a pass of its own, and that pass fails.
    await h.lists.update("spokenSnippets", (stored) => [cue("e", "E", T(7)), ...stored]);
    await h.lists.update("spokenSnippets", (stored) => stored.map((x) => ((x as { id: string }).id === "b" ? cue("b", "B!", T(8)) : x)));
    await h.lists.update("spokenSnippets", (stored) => stored.filter((x) => (x as { id: string }).id !== "c"));
    expect(h.locals).toEqual(["spokenSnippets", "spokenSnippets", "spokenSnippets"]);
    const second = h.sync.syncSnippets(UID);

    // The first pass has nothing to send; the next call is the second pass's fetch.
    h.account.failNext();
    fetching.resolve();
    await first;
    const afterFirst = (h.stored("spokenSnippets") as Array<{ id: string; trigger: string }>).map((x) => `${x.id}:${x.trigger}`);
    expect(afterFirst).toEqual(["b:B!", "e:E", "r:remote", "a:a"]);

    await expect(second).rejects.toThrow("Account unavailable");
    expect(h.stored("spokenSnippets")).toHaveLength(4);

    // The next pass that succeeds carries all three edits to the account.
    await h.sync.syncSnippets(UID);
    const sent = h.account.sent("snippets").at(-1)!.map((r) => `${r.id}:${r.deleted_at ? "deleted" : r.trigger}`);
    expect(sent.sort()).toEqual(["b:B!", "c:deleted", "e:E"]);
    expect((h.stored("spokenSnippets") as Array<{ id: string }>).map((x) => x.id)).toEqual(["b", "e", "r", "a"]);
  });

  it("run one after another for one list", async () => {
    const h = harness({ personalDictionary: [word("a", "one")] });
    const gate = h.account.hold();
    const first = h.sync.syncDictionary(UID);
    const second = h.sync.syncDictionary(UID);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(h.account.sent("dictionary")).toHaveLength(1);
    gate.resolve();
    await Promise.all([first, second]);
    // The second pass starts from what the first wrote: nothing left to send.
    expect(h.account.sent("dictionary")).toEqual([[], [expect.objectContaining({ id: "a" })], []]);
  });
});

describe("reconcileAccount", () => {
  const state = (shared: Record<string, unknown>, data: Record<string, unknown> = {}) => ({ profile: {}, shared_settings: shared, shared_data: data });
  const steps = (calls: Call[]) =>
    calls.map((c) => (c.cmd === "meetings_sync" ? "meetings_sync" : c.operation === "sync_account_data" ? `data:${c.body!.kind}` : c.operation!));

  it("takes the shared settings, syncs the three lists in order and ends by starting the meeting sync", async () => {
    const h = harness({ measurementSystem: "imperial", language: "en", spokenSnippets: [cue("a", "a", T(1))] });
    await h.sync.reconcileAccount(state({ measurementSystem: "metric" }, { snippets: [] }), UID);

    expect(steps(h.account.calls)).toEqual(["sync_settings", "data:dictionary", "data:snippets", "data:notes", "meetings_sync"]);
    expect(h.stored("measurementSystem")).toBe("metric");
    expect(h.stored("accountUserProfileOwnerUserId")).toBe(UID);
    // "language" had a local value and no shared one: all four keys are pushed.
    expect(h.account.calls[0]!.body).toEqual({ scope: "shared", patch: { measurementSystem: "metric", language: "en" }, client_updated_at: PASS });
    expect(h.events[0]).toEqual({ event: "setting-changed", payload: { key: "measurementSystem", value: "metric" } });
    expect(h.events.slice(1).map((e) => (e.payload as { key: string }).key)).toEqual(["personalDictionary", "spokenSnippets", "localNotes"]);
  });

  it("stops at the first failure: no later list and no meeting sync", async () => {
    const h = harness({}, {});
    h.account.failNext();
    await expect(h.sync.reconcileAccount(state({ language: "de" }), UID)).rejects.toThrow("Account unavailable");
    expect(steps(h.account.calls)).toEqual(["data:dictionary"]);
  });

  it("empties the profile of another user and reads the older \"settings\" member", async () => {
    const h = harness({ userProfile: { name: "Bob" }, accountUserProfileOwnerUserId: OTHER });
    await h.sync.reconcileAccount({ settings: { language: "fr", translationTargetLanguage: "en", measurementSystem: "metric" } }, UID);
    expect(h.stored("userProfile")).toEqual({});
    expect(h.stored("language")).toBe("fr");
    expect(h.events.slice(0, 4).map((e) => e.payload)).toEqual([
      { key: "language", value: "fr" },
      { key: "translationTargetLanguage", value: "en" },
      { key: "measurementSystem", value: "metric" },
      { key: "userProfile", value: {} },
    ]);
  });
});

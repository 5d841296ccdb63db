// The account sync of the lists in real Chromium against the real core and the loopback account
// service: what the account holds reaches "settings.json" at sign-in, and words added and
// deleted on the Dictionary page travel to the account and come back in its answer.
import { describe, expect, it } from "vitest";
import { eventually, storedSetting, storedSettings } from "./support/eventually";
import { coreLists } from "./support/readLists";
import { signedInSuite } from "./support/signedInSuite";

// The test services' sign-in user.
const USER = "3f2b8c1d-6e4a-4b7c-9d8e-1a2b3c4d5e6f";
const SNAPSHOT = `accountDictionarySyncSnapshot:${USER}`;
const EARLIER = "2026-01-05T10:00:00.000Z";

const remoteWord = { id: "w-remote", term: "Saoirse", spoken_as: "seer-sha", replacement: null, client_updated_at: EARLIER, deleted_at: null, created_at: EARLIER };
const remoteCue = { id: "c-remote", trigger: "my address", expansion: "1 Harbour Road", client_updated_at: EARLIER, deleted_at: null };

type Row = Record<string, unknown>;

describe("the account sync of the lists against the core", () => {
  const suite = signedInSuite({ services: { accountData: { dictionary: [remoteWord], snippets: [remoteCue] } } });

  it("brings the account's lists into settings.json at sign-in, where the core's readers find them", async () => {
    await storedSetting(suite.core, "personalDictionary").toEqual([
      { id: "w-remote", word: "Saoirse", spokenAs: "seer-sha", updatedAt: EARLIER, addedAt: EARLIER },
    ]);
    await storedSetting(suite.core, "spokenSnippets").toEqual([{ id: "c-remote", trigger: "my address", expansion: "1 Harbour Road", updatedAt: EARLIER }]);
    const stored = await storedSettings(suite.core);
    expect(stored.accountDictionaryOwnerUserId).toBe(USER);
    expect(stored.accountSnippetsOwnerUserId).toBe(USER);
    expect(stored.accountNotesOwnerUserId).toBe(USER);
    expect(stored[SNAPSHOT]).toEqual([remoteWord]);
    // The core's own readers see the synced lists.
    await expect.poll(async () => (await coreLists(suite.core, "my address")).expanded, eventually).toBe("1 Harbour Road");
  });

  it("sends a word added on the Dictionary page and a deletion, and writes back the account's answer", async () => {
    const { page } = suite.main;
    await page.locator('[data-page-id="dictionary"]').click();
    await page.locator(".dict-row__word", { hasText: "Saoirse" }).waitFor({ timeout: 10_000 });

    const add = page.getByRole("form", { name: "Add a word" });
    await add.getByRole("textbox", { name: "Word" }).fill("Niamh");
    await add.getByRole("textbox", { name: "Word" }).press("Enter");
    // The snapshot is the account's own answer: the new word came back from the service, which
    // stamped it with "created_at".
    await expect
      .poll(async () => ((await storedSettings(suite.core))[SNAPSHOT] as Row[] | undefined)?.find((r) => r.term === "Niamh"), eventually)
      .toMatchObject({ term: "Niamh", deleted_at: null, created_at: expect.any(String) });
    const words = (await storedSettings(suite.core)).personalDictionary as Row[];
    expect(words.map((w) => w.word)).toEqual(["Saoirse", "Niamh"]);

    await page.locator(".dict-row", { hasText: "Saoirse" }).hover();
    await page.getByRole("button", { name: "Delete Saoirse" }).click();
    // The deletion travelled as a tombstone, which the account keeps and the list leaves out.
    await expect
      .poll(async () => ((await storedSettings(suite.core))[SNAPSHOT] as Row[] | undefined)?.find((r) => r.id === "w-remote")?.deleted_at, eventually)
      .toEqual(expect.any(String));
    await storedSetting(suite.core, "personalDictionary").toEqual([expect.objectContaining({ word: "Niamh" })]);

    // The page's sync button runs the whole account sync again; nothing changes, nothing is lost.
    await page.getByRole("button", { name: "Sync latest words" }).click();
    await expect.poll(() => page.getByRole("button", { name: "Sync latest words" }).isDisabled(), eventually).toBe(false);
    expect(((await storedSettings(suite.core)).personalDictionary as Row[]).map((w) => w.word)).toEqual(["Niamh"]);
    await expect.poll(() => page.locator(".dict-row__word").allTextContents(), eventually).toEqual(["Niamh"]);
  });
});

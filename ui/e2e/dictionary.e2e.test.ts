// The Dictionary page in real Chromium against the real core: words added, edited and deleted on
// the page reach "settings.json" and the core's dictionary reader; Fix spelling from another
// window is answered, and the words it reports as listened for meet the recognizer's key terms.
import { describe, expect, it } from "vitest";
import { openWindow } from "./support/browser";
import { DATA_FOLDER, windowAddress, type Core } from "./support/core";
import { eventually, storedSetting, storedSettings } from "./support/eventually";
import { coreLists } from "./support/readLists";
import { signedInSuite } from "./support/signedInSuite";

const shots = process.env.PAGE_SHOTS;

declare global {
  interface Window {
    /** The "dictionary-remembered" answers this window heard. */
    __fixReplies?: unknown[];
  }
}

/**
 * Waits until the account's copy of the dictionary matches the stored list: the sync pass an
 * earlier edit started has written back. A test that then writes the list behind the page's
 * back cannot cross that pass's write-back.
 */
async function dictionarySyncSettled(core: Core) {
  await expect
    .poll(async () => {
      const stored = await storedSettings(core);
      const key = Object.keys(stored).find((k) => k.startsWith("accountDictionarySyncSnapshot:"));
      if (!key) return true;
      const live = (stored[key] as Array<{ id: string; deleted_at?: string | null }>).filter((r) => !r.deleted_at).map((r) => r.id);
      const local = ((stored.personalDictionary ?? []) as Array<{ id: string }>).map((e) => e.id);
      return JSON.stringify([...live].sort()) === JSON.stringify([...local].sort());
    }, eventually)
    .toBe(true);
}

describe("the Dictionary page against the core", () => {
  // A dictation of the loopback service's signed-in user, for the popover's Fix spelling.
  const dictated = { id: "r-1", createdAtMs: Date.now() - 60_000, owner: "3f2b8c1d-6e4a-4b7c-9d8e-1a2b3c4d5e6f", mode: "dictate", text: "lunch with neeve on friday?", appName: "Messages", pasted: true, reason: null };
  const suite = signedInSuite({ page: "dictionary", files: { [`${DATA_FOLDER}/recent.jsonl`]: JSON.stringify(dictated) + "\n" } });

  it("adds, edits and deletes words; the core reads what the page stored", async () => {
    const { page } = suite.main;
    if (shots) await page.screenshot({ path: `${shots}/dictionary-empty.png` });
    const add = page.getByRole("form", { name: "Add a word" });
    for (const [word, sounds] of [["Niamh", "neeve"], ["Siobhán", ""]] as const) {
      await add.getByRole("textbox", { name: "Word" }).fill(word);
      await add.getByRole("textbox", { name: "Sounds like" }).fill(sounds);
      await add.getByRole("textbox", { name: "Word" }).press("Enter");
      await page.locator(".dict-row__word", { hasText: word }).waitFor({ timeout: 10_000 });
    }
    // The core's order: newest first.
    await expect.poll(async () => (await coreLists(suite.core)).dictionary, eventually).toEqual([
      { word: "Siobhán", spokenAs: null },
      { word: "Niamh", spokenAs: "neeve" },
    ]);
    if (shots) await page.screenshot({ path: `${shots}/dictionary-list.png` });

    // The freshly added word shows its mark until Escape in the add form.
    expect(await page.locator(".dict-row.is-new .dict-row__word").textContent()).toBe("Siobhán");
    await add.getByRole("textbox", { name: "Word" }).press("Escape");
    await page.getByRole("button", { name: "+ Add how it sounds" }).click();
    const sounds = page.locator(".dict-row.is-editing").getByRole("textbox", { name: "Sounds like" });
    await sounds.fill("shiv awn, shi-vawn");
    await sounds.press("Enter");
    await expect.poll(async () => (await coreLists(suite.core)).dictionary, eventually).toEqual([
      { word: "Siobhán", spokenAs: "shiv awn, shi-vawn" },
      { word: "Niamh", spokenAs: "neeve" },
    ]);
    expect(await page.locator(".dict-row", { hasText: "Siobhán" }).locator(".dict-row__forms").textContent()).toBe("sounds like “shiv awn”, “shi-vawn”");

    await page.locator(".dict-row", { hasText: "Niamh" }).hover();
    await page.getByRole("button", { name: "Delete Niamh" }).click();
    await expect.poll(async () => (await coreLists(suite.core)).dictionary, eventually).toEqual([{ word: "Siobhán", spokenAs: "shiv awn, shi-vawn" }]);
    const [entry] = (await storedSettings(suite.core)).personalDictionary as Array<Record<string, string>>;
    expect(entry!.id).toMatch(/^[0-9a-f-]{36}$/);
    await storedSetting(suite.core, "rememberedDictionaryIds").toEqual([]);
  });

  it("Fix spelling behind 49 page words is listened for; the recognizer takes the user's names ahead of the words", async () => {
    const { page } = suite.main;
    await dictionarySyncSettled(suite.core);
    const words = Array.from({ length: 49 }, (_, i) => {
      const at = `2026-01-01T00:00:${String(i).padStart(2, "0")}.000Z`;
      return { id: `p${i}`, word: `name${i}`, updatedAt: at, addedAt: at };
    });
    await page.evaluate(
      (list) =>
        window.__sorvaneSettings!().writeMany({
          userProfile: { firstName: "Ada", lastName: "Lovelace" },
          personalDictionary: list,
          rememberedDictionaryIds: [],
        }),
      words,
    );
    await expect.poll(() => page.locator(".dict-row").count(), eventually).toBe(49);
    await page.evaluate(async () => {
      window.__fixReplies = [];
      await window.__sorvaneBridge!.listen<unknown>("dictionary-remembered", (e) => void window.__fixReplies!.push(e.payload));
    });
    const asked = await suite.core.control("POST", "/__test/emit", {
      event: "dictionary-remember",
      payload: { requestId: "fix-1", word: "Siobhán", spokenAs: "shiv awn" },
      target: "main",
    });
    expect(asked.status, asked.body).toBe(200);
    // The tray waits 3 s for the answer.
    await expect.poll(() => page.evaluate(() => window.__fixReplies), { timeout: 3_000, interval: 50 }).toEqual([
      { requestId: "fix-1", ok: true, listening: true },
    ]);
    await page.locator(".dict-row__word", { hasText: "Siobhán" }).waitFor({ timeout: 10_000 });
    const stored = await storedSettings(suite.core);
    const fixed = (stored.personalDictionary as Array<{ id: string; word: string }>).find((e) => e.word === "Siobhán")!;
    expect(stored.rememberedDictionaryIds).toEqual([fixed.id]);
    // The names count towards the same 50: the two lowest-ranked words stay out of the key terms.
    const expected = ["Ada", "Lovelace", ...Array.from({ length: 48 }, (_, i) => `name${48 - i}`)];
    await expect.poll(async () => (await coreLists(suite.core)).keyterms, eventually).toEqual(expected);
    expect((await coreLists(suite.core)).dictionary.map((e) => e.word)).toContain("Siobhán");
  });

  it("Fix spelling in the menu-bar popover is answered by the main window within 3 s", async () => {
    const { page } = suite.main;
    await page.evaluate(() => window.__sorvaneSettings!().writeMany({ personalDictionary: [], rememberedDictionaryIds: [] }));
    await expect.poll(() => page.locator(".dict-row").count(), eventually).toBe(0);
    const popover = await openWindow(suite.browser, await windowAddress(suite.core, "tray-popover"), { debugBridge: true });
    try {
      const tray = popover.page;
      await tray.getByText("Recent dictations").click();
      const item = tray.locator(".tray-recent li", { hasText: "lunch with neeve" });
      await item.getByRole("button", { name: "Fix spelling" }).click();
      const fix = tray.locator(".tray-fix");
      await fix.getByRole("button", { name: "neeve", exact: true }).click();
      await fix.getByRole("textbox", { name: "Correct spelling" }).fill("Niamh");
      await fix.getByRole("button", { name: "Remember" }).click();
      // The popover gives up after 3 s with "Couldn't save. Try again."
      await tray.getByText("Sorvane will listen for “Niamh”").waitFor({ timeout: 3_000 });
      await page.locator(".dict-row__word", { hasText: "Niamh" }).waitFor({ timeout: 10_000 });
      const stored = await storedSettings(suite.core);
      expect((stored.personalDictionary as Array<{ word: string; spokenAs?: string }>).map((e) => [e.word, e.spokenAs])).toEqual([["Niamh", "neeve"]]);
      expect(stored.rememberedDictionaryIds).toEqual([(stored.personalDictionary as Array<{ id: string }>)[0]!.id]);
    } finally {
      await popover.context.close();
    }
  });
});

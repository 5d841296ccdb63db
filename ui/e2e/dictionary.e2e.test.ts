// The Dictionary page in real Chromium against the real core: words added, edited and deleted on
// the page reach "settings.json" and the core's dictionary reader.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, type WindowPage } from "./support/browser";
import { startCore, type Core } from "./support/core";
import { eventually, storedSetting, storedSettings } from "./support/eventually";
import { coreLists } from "./support/readLists";
import { startLoopbackServices, type LoopbackServices } from "./support/services";
import { servicesEnv, signedInMain } from "./support/signIn";

const shots = process.env.PAGE_SHOTS;

describe("the Dictionary page against the core", () => {
  let services: LoopbackServices | undefined;
  let core: Core | undefined;
  let browser: Browser | undefined;
  let main: WindowPage | undefined;

  beforeAll(async () => {
    services = await startLoopbackServices();
    core = await startCore({ env: servicesEnv(services) });
    browser = await launchBrowser();
    main = await signedInMain(browser, core, services);
    await main.page.locator('[data-page-id="dictionary"]').click();
    await main.page.locator('[data-page="dictionary"]').waitFor({ timeout: 10_000 });
  });

  afterAll(async () => {
    await main?.context.close().catch(() => {});
    await browser?.close().catch(() => {});
    await core?.dispose();
    await services?.stop();
  });

  it("adds, edits and deletes words; the core reads what the page stored", async () => {
    const { page } = main!;
    if (shots) await page.screenshot({ path: `${shots}/dictionary-empty.png` });
    const add = page.getByRole("form", { name: "Add a word" });
    for (const [word, sounds] of [["Niamh", "neeve"], ["Siobhán", ""]] as const) {
      await add.getByRole("textbox", { name: "Word" }).fill(word);
      await add.getByRole("textbox", { name: "Sounds like" }).fill(sounds);
      await add.getByRole("textbox", { name: "Word" }).press("Enter");
      await page.locator(".dict-row__word", { hasText: word }).waitFor({ timeout: 10_000 });
    }
    // The core's order: newest first.
    await expect.poll(async () => (await coreLists(core!)).dictionary, eventually).toEqual([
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
    await expect.poll(async () => (await coreLists(core!)).dictionary, eventually).toEqual([
      { word: "Siobhán", spokenAs: "shiv awn, shi-vawn" },
      { word: "Niamh", spokenAs: "neeve" },
    ]);
    expect(await page.locator(".dict-row", { hasText: "Siobhán" }).locator(".dict-row__forms").textContent()).toBe("sounds like “shiv awn”, “shi-vawn”");

    await page.locator(".dict-row", { hasText: "Niamh" }).hover();
    await page.getByRole("button", { name: "Delete Niamh" }).click();
    await expect.poll(async () => (await coreLists(core!)).dictionary, eventually).toEqual([{ word: "Siobhán", spokenAs: "shiv awn, shi-vawn" }]);
    const [entry] = (await storedSettings(core!)).personalDictionary as Array<Record<string, string>>;
    expect(entry!.id).toMatch(/^[0-9a-f-]{36}$/);
    await storedSetting(core!, "rememberedDictionaryIds").toEqual([]);
  });
});

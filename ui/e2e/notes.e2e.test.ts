// The Notes page in real Chromium against the real core and the loopback account service: a
// dictated-style note saves itself into "settings.json", gets its title and tag from the account
// service's "generate_note_title", keeps Markdown from the format keys, and is deleted after the
// question. PAGE_SHOTS=<dir> keeps screenshots of the page on a dark and a light sheet.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, type WindowPage } from "./support/browser";
import { startCore, type Core } from "./support/core";
import { eventually, storedSetting, storedSettings } from "./support/eventually";
import { startLoopbackServices, type LoopbackServices } from "./support/services";
import { servicesEnv, signedInMain } from "./support/signIn";

const shots = process.env.PAGE_SHOTS;

type StoredNote = { id: string; title: string; body: string; category?: string; color?: string; updatedAt: string };
const storedNotes = async (core: Core) => ((await storedSettings(core)).localNotes ?? []) as StoredNote[];

describe("the Notes page against the core", () => {
  let services: LoopbackServices | undefined;
  let core: Core | undefined;
  let browser: Browser | undefined;
  let main: WindowPage | undefined;

  beforeAll(async () => {
    services = await startLoopbackServices();
    core = await startCore({ env: servicesEnv(services) });
    browser = await launchBrowser();
    main = await signedInMain(browser, core, services);
    await main.page.locator('[data-page-id="notes"]').click();
    await main.page.locator('[data-page="notes"]').waitFor({ timeout: 10_000 });
  });

  afterAll(async () => {
    await main?.context.close().catch(() => {});
    await browser?.close().catch(() => {});
    await core?.dispose();
    await services?.stop();
  });

  it("saves a typed note, titles and tags it through the account service, and deletes it", async () => {
    const { page } = main!;
    await page.getByRole("heading", { name: "Your notes live here" }).waitFor();
    if (shots) await page.screenshot({ path: `${shots}/notes-empty.png` });

    await page.locator(".notes-empty").getByRole("button", { name: "New note" }).click();
    const body = page.getByRole("textbox", { name: "Note" });
    await expect.poll(() => body.evaluate((el) => el === document.activeElement || el.contains(document.activeElement)), eventually).toBe(true);
    await page.keyboard.type("Call the landlord about the lease renewal terms today");

    await expect.poll(async () => (await storedNotes(core!))[0], eventually).toMatchObject({
      title: "Notes on Call the landlord",
      body: "Call the landlord about the lease renewal terms today",
      category: "Ideas",
    });
    await expect.poll(() => page.getByRole("textbox", { name: "Title" }).inputValue(), eventually).toBe("Notes on Call the landlord");

    // The format keys write Markdown: a bullet list with a bold item.
    await page.keyboard.press("Enter");
    await page.keyboard.press("Control+Shift+8");
    await page.keyboard.press("Control+b");
    await page.keyboard.type("deposit");
    await page.keyboard.press("Control+b");
    await page.keyboard.type(" and keys");
    await expect.poll(async () => (await storedNotes(core!))[0]?.body, eventually).toBe(
      "Call the landlord about the lease renewal terms today\n\n- **deposit** and keys",
    );
    await expect(page.getByRole("button", { name: "Bullet list" }).getAttribute("aria-pressed")).resolves.toBe("true");
    await expect.poll(() => page.locator(".notes-save-state").textContent(), eventually).toBe("Saved");
    if (shots) await page.screenshot({ path: `${shots}/notes-dark.png` });
    await page.getByRole("radio", { name: "Paper" }).click();
    if (shots) await page.screenshot({ path: `${shots}/notes-light.png` });
    await page.getByRole("radio", { name: "Normal" }).click();

    await page.getByRole("button", { name: "Delete note" }).click();
    const question = page.getByRole("alertdialog", { name: "Delete “Notes on Call the landlord”?" });
    if (shots) await page.screenshot({ path: `${shots}/notes-delete.png` });
    await question.getByRole("button", { name: "Delete note" }).click();
    await storedSetting(core!, "localNotes").toEqual([]);
    await page.getByRole("heading", { name: "Your notes live here" }).waitFor();
  });
});

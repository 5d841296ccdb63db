// The Cues page in real Chromium against the real core: cues written on the page reach
// "settings.json" and the core's expansion; a list written by another window shows at once and is
// the base of the page's next write.
import { describe, expect, it } from "vitest";
import { openWindow } from "./support/browser";
import { windowAddress } from "./support/core";
import { eventually, storedSetting, storedSettings } from "./support/eventually";
import { coreLists } from "./support/readLists";
import { signedInSuite } from "./support/signedInSuite";

const shots = process.env.PAGE_SHOTS;

describe("the Cues page against the core", () => {
  const suite = signedInSuite({ page: "snippets" });

  it("adds, edits and deletes a cue; the core expands what the page stored", async () => {
    const { page } = suite.main;
    if (shots) await page.screenshot({ path: `${shots}/cues-empty.png` });
    await page.getByRole("button", { name: "“running late”" }).click();
    await page.getByRole("textbox", { name: "Inserted text" }).fill("Running ten minutes late, sorry!");
    await page.getByRole("button", { name: "Add", exact: true }).click();

    await expect.poll(async () => (await coreLists(suite.core, "heads up, running late.")).expanded, eventually).toBe(
      "heads up, Running ten minutes late, sorry!.",
    );
    const [stored] = (await storedSettings(suite.core)).spokenSnippets as Array<Record<string, string>>;
    expect(stored).toMatchObject({ trigger: "running late", expansion: "Running ten minutes late, sorry!" });
    expect(stored!.updatedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

    // Open it, change it, save with Enter.
    await page.locator("button.cues-row", { hasText: "running late" }).click();
    const open = page.locator("form.cues-row.is-open");
    await open.getByRole("textbox", { name: "Spoken cue" }).fill("late again");
    await open.getByRole("textbox", { name: "Spoken cue" }).press("Enter");
    await expect.poll(async () => (await coreLists(suite.core)).snippets, eventually).toEqual([
      { trigger: "late again", expansion: "Running ten minutes late, sorry!" },
    ]);
    expect(((await storedSettings(suite.core)).spokenSnippets as Array<{ id: string }>)[0]!.id).toBe(stored!.id);
    if (shots) await page.screenshot({ path: `${shots}/cues-list.png` });

    await page.locator("button.cues-row", { hasText: "late again" }).click();
    await open.getByRole("button", { name: "Delete late again" }).click();
    if (shots) await page.screenshot({ path: `${shots}/cues-delete.png` });
    await page.getByRole("alertdialog", { name: "Delete “late again”?" }).getByRole("button", { name: "Delete" }).click();
    await storedSetting(suite.core, "spokenSnippets").toEqual([]);
    expect((await coreLists(suite.core, "late again")).expanded).toBe("late again");
  });

  it("a list another window writes shows at once and is kept by the page's next save", async () => {
    const popover = await openWindow(suite.browser, await windowAddress(suite.core, "tray-popover"), { debugBridge: true });
    try {
      await popover.page.locator('[data-window-view="tray-popover"]').waitFor({ timeout: 15_000 });
      const elsewhere = { id: "e1", trigger: "my email", expansion: "me@example.com", updatedAt: "2026-01-01T00:00:00.000Z" };
      const unknown = { id: "u1", trigger: "from a newer version", expansion: "kept", updatedAt: 1767225600000 };
      await popover.page.evaluate((list) => window.__sorvaneSettings!().write("spokenSnippets", list), [elsewhere, unknown]);

      const { page } = suite.main;
      await page.locator("button.cues-row", { hasText: "my email" }).waitFor({ timeout: 10_000 });
      await page.getByRole("textbox", { name: "Spoken cue" }).first().fill("my address");
      await page.getByRole("textbox", { name: "Inserted text" }).first().fill("14 Harbour Lane");
      await page.getByRole("button", { name: "Add", exact: true }).click();

      // The add starts the account sync of the cues, which writes the account's answer: the cue from
      // a newer version travels stamped with the pass time (its own time is not a date) and so comes
      // back as the newest, its text kept.
      await expect
        .poll(async () => ((await storedSettings(suite.core)).spokenSnippets as Array<{ trigger: string; expansion: string }>).map((s) => `${s.trigger}: ${s.expansion}`), eventually)
        .toEqual(["from a newer version: kept", "my address: 14 Harbour Lane", "my email: me@example.com"]);
      expect((await coreLists(suite.core, "mail it to my address")).expanded).toBe("mail it to 14 Harbour Lane");
    } finally {
      await popover.context.close();
    }
  });
});

// The Notes page in real Chromium against the real core and the loopback account service: a
// dictated-style note saves itself into "settings.json", gets its title and tag from the account
// service's "generate_note_title", keeps Markdown from the format keys, and is deleted after the
// question. PAGE_SHOTS=<dir> keeps screenshots of the page on a dark and a light sheet.
import { describe, expect, it } from "vitest";
import { openWindow } from "./support/browser";
import { windowAddress, type Core } from "./support/core";
import { eventually, storedSetting, storedSettings } from "./support/eventually";
import { signedInSuite } from "./support/signedInSuite";

const shots = process.env.PAGE_SHOTS;

type StoredNote = { id: string; title: string; body: string; category?: string; color?: string; updatedAt: string };
const storedNotes = async (core: Core) => ((await storedSettings(core)).localNotes ?? []) as StoredNote[];

describe("the Notes page against the core", () => {
  const suite = signedInSuite({ page: "notes" });

  it("saves a typed note, titles and tags it through the account service, and deletes it", async () => {
    const { page } = suite.main;
    await page.getByRole("heading", { name: "Your notes live here" }).waitFor();
    if (shots) await page.screenshot({ path: `${shots}/notes-empty.png` });

    await page.locator(".notes-empty").getByRole("button", { name: "New note" }).click();
    const body = page.getByRole("textbox", { name: "Note" });
    await expect.poll(() => body.evaluate((el) => el === document.activeElement || el.contains(document.activeElement)), eventually).toBe(true);
    await page.keyboard.type("Call the landlord about the lease renewal terms today");

    await expect.poll(async () => (await storedNotes(suite.core))[0], eventually).toMatchObject({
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
    await expect.poll(async () => (await storedNotes(suite.core))[0]?.body, eventually).toBe(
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
    await storedSetting(suite.core, "localNotes").toEqual([]);
    await page.getByRole("heading", { name: "Your notes live here" }).waitFor();
  });

  it("shows a list another window wrote at once, filters it, and keeps all of it on the next save", async () => {
    const day = 86_400_000;
    const at = (daysAgo: number) => new Date(Date.now() - daysAgo * day).toISOString();
    const written = [
      { id: "n1", title: "Quarterly plan", body: "## Goals\n- Ship the **beta**\n- Hire two engineers", updatedAt: at(0), category: "Work", color: "blue" },
      { id: "n2", title: "Groceries", body: "Eggs, oat milk, coffee beans", updatedAt: at(1), category: "Home", color: "green" },
      { id: "n3", title: "Standup notes", body: "Blocked on the review; plan a pairing session", updatedAt: at(3), category: "Work", color: "blue" },
      { id: "n4", title: "Book ideas", body: "A story told by a lighthouse", updatedAt: at(12) },
      { id: "n5", title: "Trip to Lisbon", body: "Tram 28, Belém, pastéis", updatedAt: at(70), category: "Travel", color: "pink" },
      { id: "u1", title: "from a newer version", body: 7, updatedAt: at(2) },
    ];
    const popover = await openWindow(suite.browser, await windowAddress(suite.core, "tray-popover"), { debugBridge: true });
    try {
      await popover.page.locator('[data-window-view="tray-popover"]').waitFor({ timeout: 15_000 });
      await popover.page.evaluate((list) => window.__sorvaneSettings!().write("localNotes", list), written);
    } finally {
      await popover.context.close();
    }

    const { page } = suite.main;
    const rows = page.locator(".notes-row .notes-row__title");
    await expect.poll(() => rows.allTextContents(), eventually).toEqual([
      "Quarterly plan",
      "Groceries",
      "Standup notes",
      "Book ideas",
      "Trip to Lisbon",
    ]);
    await expect.poll(() => page.getByRole("textbox", { name: "Title" }).inputValue(), eventually).toBe("Quarterly plan");
    if (shots) await page.screenshot({ path: `${shots}/notes-list-dark.png` });
    await page.getByRole("radio", { name: "White" }).click();
    if (shots) await page.screenshot({ path: `${shots}/notes-list-light.png` });
    await page.getByRole("radio", { name: "Normal" }).click();

    await page.getByRole("button", { name: "Filter by tag" }).click();
    await page.getByRole("menuitemradio", { name: /Home/ }).click();
    await expect.poll(() => rows.allTextContents(), eventually).toEqual(["Groceries"]);
    await page.getByRole("button", { name: "Filter by tag" }).click();
    await page.getByRole("menuitemradio", { name: /All tags/ }).click();
    await page.getByRole("searchbox", { name: "Search notes" }).fill("PLAN");
    await expect.poll(() => rows.allTextContents(), eventually).toEqual(["Quarterly plan", "Standup notes"]);
    await page.getByRole("searchbox", { name: "Search notes" }).fill("");

    await page.getByRole("textbox", { name: "Title" }).fill("Quarterly plan, revised");
    await expect.poll(async () => (await storedNotes(suite.core)).map((n) => n.title), eventually).toEqual([
      "Quarterly plan, revised",
      "Groceries",
      "Standup notes",
      "Book ideas",
      "Trip to Lisbon",
      "from a newer version",
    ]);
  });
});

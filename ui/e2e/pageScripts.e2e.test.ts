import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, openWindow, type WindowPage } from "./support/browser";
import { startCore, testState, type Core } from "./support/core";
import { eventually } from "./support/eventually";

type Modifier = "Alt" | "Control" | "Meta" | "Shift";

interface LinkRow {
  name: string;
  /** Attributes of the link; `href` is omitted for a link without an address. */
  href?: string;
  target?: string;
  modifiers?: Modifier[];
  /** The page's own click handler on the link cancels the click first. */
  pageHandles?: boolean;
  /** Click a child element of the link rather than the link itself. */
  clickChild?: boolean;
  opens: boolean;
}

// Every row uses its own address, so the opener's record says which clicks reached it.
const at = (name: string) => `https://example.com/${name}`;

const rows: LinkRow[] = [
  { name: "blank-target", href: at("blank-target"), target: "_blank", opens: true },
  { name: "child-of-blank-link", href: at("child-of-blank-link"), target: "_blank", clickChild: true, opens: true },
  { name: "control-click", href: at("control-click"), modifiers: ["Control"], opens: true },
  { name: "shift-click", href: at("shift-click"), modifiers: ["Shift"], opens: true },
  { name: "mail", href: "mailto:someone@example.com", target: "_blank", opens: true },
  { name: "phone", href: "tel:+15550100", target: "_blank", opens: true },
  { name: "plain-click-same-window", href: at("plain-click-same-window"), opens: false },
  { name: "command-click", href: at("command-click"), target: "_blank", modifiers: ["Meta"], opens: false },
  { name: "option-click", href: at("option-click"), target: "_blank", modifiers: ["Alt"], opens: false },
  { name: "handled-by-page", href: at("handled-by-page"), target: "_blank", pageHandles: true, opens: false },
  { name: "other-scheme", href: "ftp://example.com/other-scheme", target: "_blank", opens: false },
  { name: "no-address", target: "_blank", opens: false },
];

describe("the opener's link handling and the dialog replacement in a real page", () => {
  let core: Core | undefined;
  let browser: Browser | undefined;
  let main: WindowPage | undefined;

  beforeAll(async () => {
    core = await startCore();
    browser = await launchBrowser();
    main = await openWindow(browser, await core.windowUrl("main"), { debugBridge: true });
    await main.page.locator('[data-window-view="main"]').waitFor({ timeout: 15_000 });
  });

  afterAll(async () => {
    await browser?.close().catch(() => {});
    await core?.dispose();
  });

  const opened = async (): Promise<string[]> => (await testState(core!)).platform.opener.state.opened;

  it("hands exactly the qualifying link clicks to the system's browser", async () => {
    const { page } = main!;
    await page.evaluate((links: LinkRow[]) => {
      for (const row of links) {
        const link = document.createElement("a");
        link.id = `link-${row.name}`;
        if (row.href !== undefined) link.setAttribute("href", row.href);
        if (row.target) link.target = row.target;
        link.textContent = row.name;
        const child = document.createElement("span");
        child.id = `child-${row.name}`;
        child.textContent = " (inner)";
        link.append(child);
        if (row.pageHandles) link.addEventListener("click", (event) => event.preventDefault());
        link.style.display = "block";
        document.body.prepend(link);
      }
      // Registered after the page scripts, so it sees each click last: it keeps clicks the page
      // scripts leave alone from navigating this page away or opening a tab.
      window.addEventListener("click", (event) => event.preventDefault());
    }, rows);
    expect(await opened()).toEqual([]);

    for (const row of rows) {
      const selector = row.clickChild ? `#child-${row.name}` : `#link-${row.name}`;
      await page.click(selector, { modifiers: row.modifiers ?? [], timeout: 5_000 });
    }

    const expected = rows.filter((r) => r.opens).map((r) => r.href!);
    await expect
      .poll(async () => [...(await opened())].sort(), eventually)
      .toEqual([...expected].sort());
    expect(page.url()).toContain("/index.html?label=main");
  });

  it("makes confirm asynchronous and sends alert and confirm as message-dialog requests", async () => {
    const { page, frames } = main!;
    const before = frames.received.length;
    const result = await page.evaluate(async () => {
      const alerted = window.alert("Saved.");
      const pending = window.confirm("Delete this note?") as unknown;
      return {
        alertReturns: alerted === undefined,
        confirmIsPromise: pending instanceof Promise,
        answer: await (pending as Promise<boolean>),
      };
    });
    // The permission set grants no message box, so the request is refused and nothing is confirmed.
    expect(result).toEqual({ alertReturns: true, confirmIsPromise: true, answer: false });
    const refusals = frames.received
      .slice(before)
      .filter((f) => f.kind === "reply" && f.ok === false)
      .map((f) => f.error);
    expect(refusals).toEqual([
      "Command plugin:dialog|message not allowed by ACL",
      "Command plugin:dialog|message not allowed by ACL",
    ]);
  });
});

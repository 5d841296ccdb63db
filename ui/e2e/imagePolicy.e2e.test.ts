// The pages' content-security policy in real Chromium against the real core: the pill's page (the
// Assistant's answers) may show images from any https address and sends them no referrer; the other
// windows' pages show images from the program only.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, openWindow } from "./support/browser";
import { startCore, windowAddress, type Core } from "./support/core";

// A 1×1 transparent PNG.
const PIXEL = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==", "base64");
const IMAGE = "https://images.example.com/answer.png";

describe("images in the pages", () => {
  let core: Core | undefined;
  let browser: Browser | undefined;

  beforeAll(async () => {
    core = await startCore();
    browser = await launchBrowser();
  });

  afterAll(async () => {
    await browser?.close().catch(() => {});
    await core?.dispose();
  });

  it.each([
    { label: "visualizer", shown: "loaded" },
    { label: "main", shown: "blocked by img-src" },
  ])("the $label page: an https image is $shown", async ({ label, shown }) => {
    await core!.windowUrl("main");
    const opened = await openWindow(browser!, await windowAddress(core!, label));
    try {
      const asked: Array<string | undefined> = [];
      await opened.context.route(IMAGE, (route) => {
        asked.push(route.request().headers()["referer"]);
        return route.fulfill({ status: 200, contentType: "image/png", body: PIXEL });
      });
      await opened.page.waitForLoadState("load");
      // Loaded, or refused by the policy: whichever the page reports first.
      const outcome = await opened.page.evaluate(
        (src) =>
          new Promise<string>((resolve) => {
            document.addEventListener("securitypolicyviolation", (e) => {
              if (e.blockedURI.startsWith(src.slice(0, 20))) resolve(`blocked by ${e.effectiveDirective}`);
            });
            const img = new Image();
            img.onload = () => resolve(img.naturalWidth > 0 ? "loaded" : "empty");
            img.src = src;
            document.body.append(img);
          }),
        IMAGE,
      );
      expect(outcome).toBe(shown);
      expect(asked).toEqual(shown === "loaded" ? [undefined] : []);
    } finally {
      await opened.context.close();
    }
  });
});

// How a person's run opens a window: the core starts the browser on a private redirect file, never on
// the page address, and the real browser follows it to a page whose bridge works.
import { chmod, mkdtemp, readdir, readFile, rm, stat, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, openWindow } from "./support/browser";
import { startCore, type Core } from "./support/core";

// A stand-in for the desktop browser: writes its arguments, one a line, to a file named by its pid.
const FAKE_BROWSER = `#!/bin/sh
printf '%s\\n' "$@" > "$FAKE_BROWSER_DIR/$$.tmp" && mv "$FAKE_BROWSER_DIR/$$.tmp" "$FAKE_BROWSER_DIR/$$"
exec sleep 60
`;

describe("the core opens its windows in a browser through a redirect file", () => {
  let core: Core | undefined;
  let browser: Browser | undefined;
  let dir = "";

  beforeAll(async () => {
    dir = await mkdtemp(join(tmpdir(), "sorvane-e2e-browser-"));
    await writeFile(join(dir, "browser"), FAKE_BROWSER);
    await chmod(join(dir, "browser"), 0o755);
    core = await startCore({ env: { SORVANE_BROWSER: join(dir, "browser"), FAKE_BROWSER_DIR: dir } });
    browser = await launchBrowser();
  });

  afterAll(async () => {
    await browser?.close().catch(() => {});
    await core?.dispose();
    await rm(dir, { recursive: true, force: true });
  });

  it("gives the browser no address, and the file leads to a page with a working bridge", async () => {
    await core!.printedUrl("main");
    let args: string[] = [];
    await expect
      .poll(
        async () => {
          for (const name of await readdir(dir)) {
            if (!/^\d+$/.test(name)) continue;
            const lines = (await readFile(join(dir, name), "utf8")).split("\n");
            if (lines.some((l) => l.includes("/main-"))) args = lines;
          }
          return args.length > 0;
        },
        { timeout: 15_000, interval: 100 },
      )
      .toBe(true);
    expect(args.filter((a) => a.includes("127.0.0.1") || a.includes("t="))).toEqual([]);
    const app = args.find((a) => a.startsWith("--app=file://"))!;
    const file = app.slice("--app=file://".length);
    expect((await stat(file)).mode & 0o777).toBe(0o600);

    const { page, frames, context } = await openWindow(browser!, `file://${file}`, { debugBridge: true });
    await page.waitForURL(/^http:\/\/127\.0\.0\.1:\d+\/index\.html\?label=main$/, { timeout: 15_000 });
    await page.locator('[data-window-view="main"]').waitFor({ timeout: 15_000 });
    const version = await page.evaluate(() => window.__sorvaneBridge!.invoke<string>("plugin:app|version"));
    expect(frames.received.find((f) => f.kind === "hello")).toMatchObject({ label: "main", version });
    await context.close();

    // The file's token is spent: opened again, the page gets no bridge.
    const again = await openWindow(browser!, `file://${file}`);
    await again.page.waitForURL(/index\.html\?label=main$/, { timeout: 15_000 });
    const alert = again.page.locator('[data-gate-screen="signIn"] [role="alert"]');
    await alert.waitFor({ timeout: 15_000 });
    expect(again.frames.received).toEqual([]);
    await again.context.close();

    // Quitting ends the browsers and removes the files.
    const status = await core!.stop(10_000);
    expect(`${status.code}/${status.signal}`).toBe("0/null");
    await expect(stat(file)).rejects.toThrow();
  });
});

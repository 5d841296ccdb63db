// Debian's Chromium driven by playwright-core; never a downloaded browser.
import { chromium, type Browser, type BrowserContext, type BrowserContextOptions, type Page } from "playwright-core";

export const chromiumPath = process.env.CHROMIUM_PATH || "/usr/bin/chromium";

/** `extraArgs` adds Chromium switches (for example the fake media device's). */
export function launchBrowser(extraArgs: string[] = []): Promise<Browser> {
  // playwright gives every launch a fresh temporary profile.
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    timeout: 30_000,
    args: [
      "--headless=new",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      ...extraArgs,
    ],
  });
}

export interface BridgeFrames {
  /** Text frames the core sent to the page, parsed. */
  received: Array<Record<string, unknown>>;
  /** Every bridge socket the page tried to open. */
  sockets: string[];
  /** Bridge sockets that failed to connect or broke. */
  errors: string[];
}

export interface WindowPage {
  context: BrowserContext;
  page: Page;
  frames: BridgeFrames;
  /** Console errors and warnings, which include content-security-policy violations. */
  console: string[];
}

/**
 * Opens a window address in its own context. With `debugBridge`, the page exposes
 * `window.__sorvaneBridge` so the test can make bridge calls from inside the page.
 */
export async function openWindow(
  browser: Browser,
  url: string,
  options: { debugBridge?: boolean; initScript?: () => void; context?: BrowserContextOptions } = {},
): Promise<WindowPage> {
  const context = await browser.newContext(options.context);
  if (options.debugBridge) {
    await context.addInitScript(() => {
      window.__SORVANE_BRIDGE_DEBUG__ = true;
    });
  }
  // Runs in the page before its own scripts (for example to watch the first renders).
  if (options.initScript) await context.addInitScript(options.initScript);
  const page = await context.newPage();
  const frames: BridgeFrames = { received: [], sockets: [], errors: [] };
  const consoleLines: string[] = [];
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") consoleLines.push(message.text());
  });
  page.on("pageerror", (error) => consoleLines.push(error.message));
  page.on("websocket", (ws) => {
    frames.sockets.push(ws.url());
    ws.on("framereceived", ({ payload }) => {
      if (typeof payload === "string") frames.received.push(JSON.parse(payload));
    });
    ws.on("socketerror", (error) => frames.errors.push(error));
  });
  await page.goto(url, { timeout: 20_000 });
  return { context, page, frames, console: consoleLines };
}

// Signing the main window in through the loopback account service, as a user would: the core
// asks the (simulated) system opener to show the service's page, and a Chromium tab plays the
// system browser that lands on the core's loopback listener.
import type { Browser, Page } from "playwright-core";
import { openWindow, type WindowPage } from "./browser";
import { allowPermissions, testState, type Core } from "./core";
import { eventually } from "./eventually";
import type { LoopbackServices } from "./services";

/** The environment that points the core at the loopback services. */
export function servicesEnv(services: LoopbackServices): Record<string, string> {
  return {
    SORVANE_ACCOUNT_BASE_URL: services.accountServiceUrl,
    SORVANE_API_BASE_URL: services.accountServiceUrl,
    SORVANE_SPEECH_BASE_URL: services.speechUrl,
    SSL_CERT_FILE: services.caFile,
    ...(services.modelsDir ? { SORVANE_TEST_MODEL_CATALOGUE: services.modelsDir } : {}),
  };
}

export interface SignInOptions {
  /** Whether the simulated permissions are allowed first (default), so no setup screen covers the pages. */
  allowed?: boolean;
  /** Runs on the sign-in screen, before signing in: listeners that must hear the sign-in itself. */
  beforeSignIn?: (page: Page) => Promise<void>;
}

/**
 * Signs in on the main window's page, showing the sign-in screen or about to; resolves once the
 * signed-in frame shows, or the first-run setup screen when the permissions were not allowed.
 */
export async function signInOn(page: Page, browser: Browser, core: Core, services: LoopbackServices, options: SignInOptions = {}) {
  const allowed = options.allowed ?? true;
  await page.locator('[data-gate-screen="signIn"]').waitFor({ timeout: 15_000 });
  if (allowed) await allowPermissions(core);
  await options.beforeSignIn?.(page);
  await page.getByRole("button", { name: "Continue with Google" }).click();
  const opened = async () =>
    ((await testState(core)).platform?.opener?.state as { opened: string[] } | undefined)?.opened.find((u) =>
      u.startsWith(`${services.accountServiceUrl}/auth/native?`),
    );
  // Runs in hooks, where expect.poll is not available: the same bounded poll by hand.
  const until = Date.now() + eventually.timeout;
  while (!(await opened())) {
    if (Date.now() > until) throw new Error("the core never opened the sign-in page");
    await new Promise((r) => setTimeout(r, eventually.interval));
  }
  const tabContext = await browser.newContext({ ignoreHTTPSErrors: true });
  await (await tabContext.newPage()).goto((await opened())!, { timeout: 20_000 });
  await tabContext.close();
  await page.locator(allowed ? '[data-window-frame="main"]' : "[data-permission-setup]").waitFor({ timeout: 20_000 });
}

/** Opens the main window, signs in (see `signInOn`) and sizes the window (default 1200 × 800). */
export async function signedInMain(
  browser: Browser,
  core: Core,
  services: LoopbackServices,
  options: SignInOptions & { viewport?: { width: number; height: number } } = {},
): Promise<WindowPage> {
  const main = await openWindow(browser, await core.windowUrl("main"), { debugBridge: true });
  await signInOn(main.page, browser, core, services, options);
  await main.page.setViewportSize(options.viewport ?? { width: 1200, height: 800 });
  return main;
}

// Signing the main window in through the loopback account service, as a user would: the core
// asks the (simulated) system opener to show the service's page, and a Chromium tab plays the
// system browser that lands on the core's loopback listener.
import type { Browser } from "playwright-core";
import { openWindow, type WindowPage } from "./browser";
import { allowPermissions, testState, type Core } from "./core";
import { eventually } from "./eventually";
import type { LoopbackServices } from "./services";

/** The environment that points the core at the loopback services. */
export function servicesEnv(services: LoopbackServices): Record<string, string> {
  return {
    SORVANE_ACCOUNT_BASE_URL: services.accountServiceUrl,
    SORVANE_API_BASE_URL: services.accountServiceUrl,
    SSL_CERT_FILE: services.caFile,
  };
}

/**
 * Opens the main window and signs in; resolves once the signed-in frame shows. Unless told
 * otherwise the simulated permissions are allowed first, so no setup screen covers the pages.
 */
export async function signedInMain(
  browser: Browser,
  core: Core,
  services: LoopbackServices,
  options: { allowed?: boolean } = {},
): Promise<WindowPage> {
  const main = await openWindow(browser, await core.windowUrl("main"), { debugBridge: true });
  const { page } = main;
  await page.locator('[data-gate-screen="signIn"]').waitFor({ timeout: 15_000 });
  if (options.allowed ?? true) await allowPermissions(core);
  await page.getByRole("button", { name: "Continue with Google" }).click();
  const opened = async () =>
    ((await testState(core)).platform?.opener?.state as { opened: string[] } | undefined)?.opened.find((u) =>
      u.startsWith(`${services.accountServiceUrl}/auth/native?`),
    );
  // Hooks cannot use expect.poll: wait by hand, with the same bound.
  const until = Date.now() + eventually.timeout;
  while (!(await opened())) {
    if (Date.now() > until) throw new Error("the core never opened the sign-in page");
    await new Promise((r) => setTimeout(r, eventually.interval));
  }
  const tabContext = await browser.newContext({ ignoreHTTPSErrors: true });
  await (await tabContext.newPage()).goto((await opened())!, { timeout: 20_000 });
  await tabContext.close();
  await page.locator('[data-window-frame="main"]').waitFor({ timeout: 20_000 });
  await page.setViewportSize({ width: 1200, height: 800 });
  return main;
}

// The fixture of a suite of browser tests against the real core: the loopback services, the core and
// Chromium, with the main window signed in (and showing one page), started before the suite's tests
// and stopped after them.
//
//   const suite = signedInSuite({ page: "notes" });
//   it("…", async () => { const { page } = suite.main; await storedSetting(suite.core, "localNotes") … });
import type { Browser } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import { launchBrowser, type WindowPage } from "./browser";
import { startCore, type Core } from "./core";
import { startLoopbackServices, type LoopbackServices } from "./services";
import { servicesEnv, signedInMain } from "./signIn";

export interface SignedInSuite {
  services: LoopbackServices;
  core: Core;
  browser: Browser;
  main: WindowPage;
}

export interface SignedInSuiteOptions {
  /** Whether the simulated permissions are allowed first (default); when not, the setup screen shows. */
  allowed?: boolean;
  /** The page the main window opens once signed in (its navigation item's "data-page-id"). */
  page?: string;
  /** What the loopback services hold. */
  services?: Parameters<typeof startLoopbackServices>[1];
  /** Files written into the core's HOME before it starts, by path relative to HOME. */
  files?: Record<string, string | Uint8Array>;
  /** Runs once the core started, before the main window signs in (to set up the simulated desktop). */
  beforeSignIn?: (core: Core) => Promise<void>;
}

/** Registers the suite's start and stop; the fields are there once the suite's tests run. */
export function signedInSuite(options: SignedInSuiteOptions = {}): SignedInSuite {
  const suite: Partial<SignedInSuite> = {};
  beforeAll(async () => {
    suite.services = await startLoopbackServices(15_000, options.services);
    suite.core = await startCore({ env: servicesEnv(suite.services), files: options.files });
    await options.beforeSignIn?.(suite.core);
    suite.browser = await launchBrowser();
    suite.main = await signedInMain(suite.browser, suite.core, suite.services, { allowed: options.allowed });
    if (options.page) {
      await suite.main.page.locator(`[data-page-id="${options.page}"]`).click();
      await suite.main.page.locator(`[data-page="${options.page}"]`).waitFor({ timeout: 10_000 });
    }
  });
  afterAll(() => stopSuite(suite));
  return suite as SignedInSuite;
}

/** Stops what a suite started, whichever parts of it did start: window, browser, core, services. */
export async function stopSuite(parts: Partial<SignedInSuite>) {
  await parts.main?.context.close().catch(() => {});
  await parts.browser?.close().catch(() => {});
  await parts.core?.dispose();
  await parts.services?.stop();
}

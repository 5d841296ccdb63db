// The first-run setup in real Chromium against the core's simulated permissions: a fresh profile
// without the microphone walks its steps, and the setup gives way to the pages once done.
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser, type WindowPage } from "./support/browser";
import { startCore, testState, type Core } from "./support/core";
import { eventually } from "./support/eventually";
import { startLoopbackServices, type LoopbackServices } from "./support/services";
import { servicesEnv, signedInMain } from "./support/signIn";

const shots = process.env.PAGE_SHOTS;

describe("the first-run permission setup", () => {
  let services: LoopbackServices | undefined;
  let core: Core | undefined;
  let browser: Browser | undefined;
  let main: WindowPage | undefined;

  beforeAll(async () => {
    services = await startLoopbackServices();
    core = await startCore({ env: servicesEnv(services) });
    browser = await launchBrowser();
    main = await signedInMain(browser, core, services, { allowed: false });
  });

  afterAll(async () => {
    await main?.context.close().catch(() => {});
    await browser?.close().catch(() => {});
    await core?.dispose();
    await services?.stop();
  });

  it("walks Step 1 of 2, holds the granted step, then shows the ready view and the pages", async () => {
    const { page } = main!;
    const setup = page.locator("[data-permission-setup]");
    await setup.waitFor({ timeout: 15_000 });
    expect(await setup.locator(".setup__counter").textContent()).toBe("Step 1 of 2");
    expect(await setup.locator("h1").textContent()).toBe("Let Sorvane hear you");
    const allow = setup.getByRole("button", { name: "Allow Microphone…" });
    await expect.poll(() => allow.evaluate((el) => el === document.activeElement), eventually).toBe(true);
    if (shots) await page.screenshot({ path: `${shots}/setup-step.png` });

    // The system's prompt will be answered "allow".
    const answered = await core!.control("POST", "/__test/platform", { facility: "permissions", microphoneAnswer: true });
    expect(answered.status, answered.body).toBe(200);
    await allow.click();
    await setup.getByText("Microphone allowed").waitFor({ timeout: 10_000 });
    const prompts = ((await testState(core!)).platform.permissions.calls as Array<{ call: string }>).filter((c) => /microphone/i.test(c.call));
    expect(prompts.length).toBeGreaterThan(0);

    await setup.getByRole("heading", { name: "Sorvane is ready" }).waitFor({ timeout: 10_000 });
    expect(await setup.locator(".setup__lead").textContent()).toBe("Hold ⌥Space in any app and start talking.");
    if (shots) await page.screenshot({ path: `${shots}/setup-ready.png` });
    await setup.getByRole("button", { name: "Start Using Sorvane" }).click();
    await page.locator('[data-page-id="snippets"]').click();
    await page.locator('[data-page="snippets"]').waitFor({ timeout: 10_000 });
    expect(await setup.count()).toBe(0);
  });
});

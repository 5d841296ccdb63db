// The first-run setup in real Chromium against the core's simulated permissions: a fresh profile
// without the microphone walks its steps, and the setup gives way to the pages once done.
import { describe, expect, it } from "vitest";
import { testState } from "./support/core";
import { eventually } from "./support/eventually";
import { signedInSuite } from "./support/signedInSuite";

const shots = process.env.PAGE_SHOTS;

describe("the first-run permission setup", () => {
  const suite = signedInSuite({ allowed: false });

  it("walks Step 1 of 2, holds the granted step, then shows the ready view and the pages", async () => {
    const { page } = suite.main;
    const setup = page.locator("[data-permission-setup]");
    await setup.waitFor({ timeout: 15_000 });
    expect(await setup.locator(".setup__counter").textContent()).toBe("Step 1 of 2");
    expect(await setup.locator("h1").textContent()).toBe("Let Sorvane hear you");
    const allow = setup.getByRole("button", { name: "Allow Microphone…" });
    await expect.poll(() => allow.evaluate((el) => el === document.activeElement), eventually).toBe(true);
    if (shots) await page.screenshot({ path: `${shots}/setup-step.png` });

    // The system's prompt will be answered "allow".
    const answered = await suite.core.control("POST", "/__test/platform", { facility: "permissions", microphoneAnswer: true });
    expect(answered.status, answered.body).toBe(200);
    await allow.click();
    await setup.getByText("Microphone allowed").waitFor({ timeout: 10_000 });
    const prompts = ((await testState(suite.core)).platform.permissions.calls as Array<{ call: string }>).filter((c) => /microphone/i.test(c.call));
    expect(prompts.length).toBeGreaterThan(0);

    await setup.getByRole("heading", { name: "Sorvane is ready" }).waitFor({ timeout: 10_000 });
    expect(await setup.locator(".setup__lead").textContent()).toBe("Hold AltSpace in any app and start talking.");
    if (shots) await page.screenshot({ path: `${shots}/setup-ready.png` });
    await setup.getByRole("button", { name: "Start Using Sorvane" }).click();
    await page.locator('[data-page-id="snippets"]').click();
    await page.locator('[data-page="snippets"]').waitFor({ timeout: 10_000 });
    expect(await setup.count()).toBe(0);
  });
});

// Importing a recording in real Chromium against the real core: a file imported in the cloud
// mode shows its progress in its row and header while it is decoded, and its transcript once the
// loopback maker API has answered. A link imported through the mode dialog is downloaded by a
// yt-dlp of our own that the core fetches from a loopback release host and runs only because its
// digest is the pinned one. PAGE_SHOTS=<dir> keeps screenshots of the page mid-import.
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchBrowser } from "./support/browser";
import { startCore, type Core } from "./support/core";
import { eventually } from "./support/eventually";
import { startLoopbackServices, type LoopbackServices } from "./support/services";
import { servicesEnv, signInOn } from "./support/signIn";

/** A mono 8-bit WAV of `seconds` at 2 kHz, a soft tone: long enough that decoding it takes a moment. */
function lowRateWav(seconds: number): Uint8Array {
  const rate = 2000;
  const samples = seconds * rate;
  const out = Buffer.alloc(44 + samples);
  out.write("RIFF", 0);
  out.writeUInt32LE(36 + samples, 4);
  out.write("WAVEfmt ", 8);
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(1, 20);
  out.writeUInt16LE(1, 22);
  out.writeUInt32LE(rate, 24);
  out.writeUInt32LE(rate, 28);
  out.writeUInt16LE(1, 32);
  out.writeUInt16LE(8, 34);
  out.write("data", 36);
  out.writeUInt32LE(samples, 40);
  for (let i = 0; i < samples; i++) out[44 + i] = 128 + Math.round(40 * Math.sin((2 * Math.PI * 300 * i) / rate));
  return out;
}

const FILE = "Recordings/Board call.wav";

/** A yt-dlp of our own: logs its arguments, reports a page in the core's line protocol and leaves
 * the fixture as the meeting folder's "source.wav". */
function fakeYtDlp(folder: string): string {
  return [
    "#!/bin/sh",
    "out=''; prev=''; for a in \"$@\"; do [ \"$prev\" = -o ] && out=\"$a\"; prev=\"$a\"; done",
    `printf '%s\\n' "$@" > '${folder}/argv'`,
    `echo 'I 4 "Quarterly review"'`,
    `echo 'C "Acme Corp"'`,
    `echo 'D "All hands."'`,
    "echo 'P 10 100 NA'",
    "sleep 1",
    "echo 'P 100 100 NA'",
    `cp '${folder}/talk.wav' "$(dirname "$out")/source.wav"`,
    `printf 'F "%s"\\n' "$(dirname "$out")/source.wav"`,
    "",
  ].join("\n");
}

describe("importing a recording on the Meetings page", () => {
  let services: LoopbackServices | undefined;
  let core: Core | undefined;
  let browser: Browser | undefined;
  let context: BrowserContext | undefined;
  let page: Page;

  // The release folder the loopback host serves: the fake under this processor's asset name.
  const releases = mkdtempSync(join(tmpdir(), "sorvane-e2e-releases-"));
  const asset = process.arch === "arm64" ? "yt-dlp_linux_aarch64" : "yt-dlp_linux";
  const script = fakeYtDlp(releases);

  beforeAll(async () => {
    writeFileSync(join(releases, asset), script);
    writeFileSync(join(releases, "talk.wav"), lowRateWav(4));
    services = await startLoopbackServices(15_000, { releases });
    core = await startCore({
      env: {
        ...servicesEnv(services),
        SORVANE_YT_DLP_URL: services.releasesUrl!,
        SORVANE_TEST_YT_DLP_SHA256: createHash("sha256").update(script).digest("hex"),
      },
      files: { [FILE]: lowRateWav(59 * 60) },
    });
    browser = await launchBrowser();
    context = await browser.newContext({ locale: "en-US", viewport: { width: 1200, height: 800 }, reducedMotion: "reduce" });
    await context.addInitScript(() => {
      window.__SORVANE_BRIDGE_DEBUG__ = true;
    });
    page = await context.newPage();
    await page.goto(await core.windowUrl("main"), { timeout: 20_000 });
    await signInOn(page, browser, core, services);
    await page.locator('[data-page-id="meetings"]').click();
    await page.locator(".meetings-page").waitFor({ timeout: 15_000 });
  }, 90_000);

  afterAll(async () => {
    await context?.close().catch(() => {});
    await browser?.close().catch(() => {});
    await core?.dispose();
    await services?.stop();
    rmSync(releases, { recursive: true, force: true });
  });

  it("shows the import's progress while it runs and the transcript when it is done", async () => {
    const started = await page.evaluate(
      (path) => window.__sorvaneBridge!.call<string>("import_audio_start", { path, mode: "cloud" }),
      join(core!.home, FILE),
    );
    expect(started.status).toBe("ok");
    const row = page.locator(".meetings-row", { hasText: "Board call" });
    // Seen while the hour is decoded: the row and the open meeting's header say so.
    await expect.poll(() => row.locator(".meetings-row__line").textContent(), { timeout: 20_000, interval: 20 }).toBe("Preparing audio…");
    await expect.poll(() => page.locator("[data-import-progress]").textContent(), { timeout: 5_000, interval: 20 }).toMatch(
      /^(Preparing audio…|Uploading · \d+%|Transcribing in the cloud…)$/,
    );
    if (process.env.PAGE_SHOTS) await page.screenshot({ path: join(process.env.PAGE_SHOTS, "meetings-import.png") });
    // Done: the progress is gone and the transcript of the loopback service shows.
    await expect.poll(() => page.locator("[data-import-progress]").count(), { timeout: 30_000 }).toBe(0);
    await expect.poll(() => row.locator(".meetings-row__preview").textContent(), eventually).not.toBe("");
    const id = (started as { data: string }).data;
    const stored = (await page.evaluate((meetingId) => window.__sorvaneBridge!.call("meeting_get", { id: meetingId }), id)) as {
      status: string;
      data: { status: string; source: string; durationSeconds: number; turns: unknown[] };
    };
    expect(stored.data.status).toBe("ready");
    expect(stored.data.source).toBe("import");
    expect(stored.data.durationSeconds).toBe(59 * 60);
    expect(stored.data.turns.length).toBeGreaterThan(0);
  });

  it("downloads a link chosen in the mode dialog, shows its progress and keeps what the page said", async () => {
    await page.getByRole("button", { name: "Import or transcribe" }).click();
    await page.getByRole("menuitem", { name: /Import from a link/ }).click();
    const dialog = page.locator("[role=dialog]");
    await dialog.getByRole("radio", { name: /Fully Cloud/ }).click();
    await page.getByLabel("Link to import").fill("  HTTPS://WWW.Example.com/talk  ");
    await dialog.locator(".mode-dialog__actions .kit-button.is-primary").click();
    await expect.poll(() => dialog.count(), eventually).toBe(0);

    // The row is named after the host until the page's own title arrives.
    const row = page.locator(".meetings-row", { hasText: /example\.com|Quarterly review/ });
    await expect
      .poll(() => row.locator(".meetings-row__line").textContent(), { timeout: 20_000, interval: 20 })
      .toMatch(/^(Opening the link…|Downloading · \d+%)$/);
    if (process.env.PAGE_SHOTS) await page.screenshot({ path: join(process.env.PAGE_SHOTS, "meetings-link-import.png") });
    await expect.poll(() => page.locator("[data-import-progress]").count(), { timeout: 30_000 }).toBe(0);
    await expect.poll(() => row.locator(".meetings-row__title").textContent(), eventually).toBe("Quarterly review");

    const argv = readFileSync(join(releases, "argv"), "utf8").trimEnd().split("\n");
    expect(argv.slice(-2)).toEqual(["--", "https://www.example.com/talk"]);
    expect(argv).toContain("--ignore-config");
    const id = await row.getAttribute("data-meeting-id");
    const stored = (await page.evaluate((meetingId) => window.__sorvaneBridge!.call("meeting_get", { id: meetingId }), id)) as {
      data: { status: string; source: string; sourceUrl: string; sourceChannel: string; autoTitle: boolean };
    };
    expect(stored.data).toMatchObject({
      status: "ready",
      source: "link",
      sourceUrl: "https://www.example.com/talk",
      sourceChannel: "Acme Corp",
      autoTitle: false,
    });
  });
});

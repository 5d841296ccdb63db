// The program driven from outside as a user's desktop would drive it: the real core against the test kit's
// loopback services program (account service, maker API and realtime speech service on their own
// addresses), signed in through the browser sign-in, with only the simulated desktop steered through the
// test-control channel. A cloud Assistant request runs end to end: the hotkey, the microphone's audio
// streamed to the speech service, the maker API's answer on the overlay; the services' request log and
// status knobs show and shape what the program asked (the weather route); the player's address serves the
// signed-in user's own recording and nothing once the user signs out.
import { writeFile } from "node:fs/promises";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { openWindow } from "./support/browser";
import { testState, windowAddress } from "./support/core";
import { eventually } from "./support/eventually";
import { meetingFolder, meetingRecord, toneWav } from "./support/meetings";
import type { ServiceRequest } from "./support/services";
import { signedInSuite } from "./support/signedInSuite";

const SPOKEN = "What is on my calendar today?";
const ASSISTANT_HOTKEY = "Option+Shift+Space";
const MEMO = "77777777-7777-4777-8777-777777777777";
const STRANGERS = "88888888-8888-4888-8888-888888888888";
const OTHER_USER = "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a";
const LISBON = {
  location: "Lisbon, Portugal",
  temperature: 50,
  high: 59,
  low: 41,
  condition: "Clear",
  code: 1000,
  isDay: true,
  hourly: [],
  expiresAt: 4_102_444_800_000,
};

const suite = signedInSuite({
  services: { speech: SPOKEN },
  files: {
    [`${meetingFolder(MEMO)}/meeting.json`]: JSON.stringify(
      meetingRecord({ id: MEMO, title: "Standup", createdAtMs: Date.now() - 3_600_000, durationSeconds: 4 }),
    ),
    [`${meetingFolder(MEMO)}/audio.wav`]: toneWav(4),
    [`${meetingFolder(STRANGERS, OTHER_USER)}/meeting.json`]: JSON.stringify(
      meetingRecord({ id: STRANGERS, title: "Not yours", createdAtMs: Date.now() - 7_200_000, durationSeconds: 1 }),
    ),
    [`${meetingFolder(STRANGERS, OTHER_USER)}/audio.wav`]: toneWav(1),
  },
});

async function platform(control: Record<string, unknown>): Promise<void> {
  const reply = await suite.core.control("POST", "/__test/platform", control);
  expect(reply.status, `${JSON.stringify(control)}: ${reply.body}`).toBe(200);
}

const requestsTo = (path: string): ServiceRequest[] => suite.services.requests().filter((r) => r.path === path);

describe("the program driven from outside", () => {
  it("runs a cloud Assistant request from the hotkey to the overlay's answer", async () => {
    const overlay = await openWindow(suite.browser, await windowAddress(suite.core, "visualizer"));
    try {
      await overlay.page.locator('[data-window-view="overlay"]').waitFor({ timeout: 15_000 });
      // Two seconds of speech from the simulated microphone, and an application in front to answer in.
      const wav = join(suite.core.home, "speech.wav");
      await writeFile(wav, toneWav(2, 16_000));
      await platform({ facility: "audio", action: "devices", devices: [{ name: "Test Mic", wav, format: "i16", input: true }], default: "Test Mic" });
      await platform({ facility: "workspace", frontmost: { name: "TextEdit", bundleId: "com.apple.TextEdit", pid: 700 } });

      await platform({ facility: "global_shortcuts", action: "press", shortcut: ASSISTANT_HOTKEY });
      // Let go once the speech service took the stream and the microphone plays into it.
      await expect.poll(() => suite.services.requests().some((r) => r.service === "speech" && r.status === 101), eventually).toBe(true);
      await expect.poll(async () => (await testState(suite.core)).platform?.audio?.state?.streams, eventually).toBe(1);
      await platform({ facility: "global_shortcuts", action: "release", shortcut: ASSISTANT_HOTKEY });

      await expect.poll(() => requestsTo("/v1/command").length, { ...eventually, timeout: 20_000 }).toBe(1);
      const [command] = requestsTo("/v1/command");
      expect(command.status).toBe(200);
      expect((command.body as { instruction?: string }).instruction).toBe(SPOKEN);
      // Its realtime token came from the maker API, and the stream carried the microphone's audio to its end.
      expect(requestsTo("/v1/dictation/token").map((r) => r.status)).toContain(200);
      await expect.poll(() => suite.services.speechStreams().length, eventually).toBe(1);
      const [stream] = suite.services.speechStreams();
      expect(stream.finalCommit).toBe(true);
      expect(stream.audioChunks).toBeGreaterThan(0);

      await overlay.page.getByText(`You asked: ${SPOKEN}`).waitFor({ timeout: 15_000 });
    } finally {
      await overlay.context.close();
    }
  }, 90_000);

  it("answers the maker API's weather with the status a knob sets, and logs each answer", async () => {
    const { page } = suite.main;
    const weather = () =>
      page.evaluate(() =>
        window.__sorvaneBridge!.invoke("get_home_weather").then(
          (reading): { location?: string; error?: string } => ({ location: (reading as { location: string }).location }),
          (error: unknown) => ({ error: typeof error === "string" ? error : JSON.stringify(error) }),
        ),
      );
    const lastWeather = () => requestsTo("/v1/weather").at(-1);

    await suite.services.setStatus("GET", "/v1/weather", 503);
    expect((await weather()).error).toMatch(/unavailable/i);
    expect(lastWeather()).toMatchObject({ service: "account", method: "GET", status: 503 });

    await suite.services.setStatus("GET", "/v1/weather", 401, { error: "capability_expired" });
    expect((await weather()).error).toMatch(/weather_session_expired/);
    expect(lastWeather()?.status).toBe(401);

    await suite.services.setStatus("GET", "/v1/weather", 200, LISBON);
    expect(await weather()).toEqual({ location: "Lisbon, Portugal" });
    expect(lastWeather()?.status).toBe(200);

    // Taken back: the route answers as built in (no reading held: 404), and a knob must be well formed.
    await suite.services.setStatus("GET", "/v1/weather", null);
    await expect(suite.services.setStatus("GET", "/v1/weather", 99)).rejects.toThrow(/status must be/);
  });

  it("serves the player the signed-in user's own recording, and nothing once the user signs out", async () => {
    const { page } = suite.main;
    const fetchStatus = (path: string) =>
      page.evaluate(async (p) => {
        const res = await fetch(`/local-file?path=${encodeURIComponent(p)}`, { headers: { Range: "bytes=0-99" } });
        return [res.status, res.headers.get("content-range")];
      }, path);
    // The recording as the core names it: a finished meeting's WAV may have become an M4A meanwhile.
    const { audioPath: own } = (await page.evaluate((id) => window.__sorvaneBridge!.invoke("meeting_get", { id }), MEMO)) as { audioPath: string };
    expect(own.startsWith(join(suite.core.home, meetingFolder(MEMO)))).toBe(true);
    const strangers = join(suite.core.home, meetingFolder(STRANGERS, OTHER_USER), "audio.wav");
    expect(await fetchStatus(own)).toEqual([206, expect.stringMatching(/^bytes 0-99\/\d+$/)]);
    expect(await fetchStatus(strangers)).toEqual([404, null]);

    await page.locator(".account-button").click();
    await page.getByRole("menuitem", { name: "Sign out" }).click();
    await page.getByRole("alertdialog", { name: "Sign out of Sorvane?" }).getByRole("button", { name: "Sign out" }).click();
    await page.locator('[data-gate-screen="signIn"]').waitFor({ timeout: 15_000 });
    await expect.poll(() => fetchStatus(own), eventually).toEqual([404, null]);
  });
});

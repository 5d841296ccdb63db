// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { click, mount, unmountAll } from "../testing/dom";
import { PermissionsSection } from "./PermissionsSection";
import type { PermissionRow } from "./rows";
import { wordsFor } from "../platform/desktopWords";
import { setupText } from "./rows";
import { groupRows, rowButton, rowGlyph, rowGuidance, rowPurpose, rowTitle, sectionSubtitle, statusWord } from "./section";
import { usePermissionWatcher, type PermissionPort, type PermissionWatch } from "./usePermissionWatcher";

afterEach(unmountAll);

const row = (id: string, status: string, required = true, detail = ""): PermissionRow => ({ id, status, required, detail });

describe("the Permissions section's words", () => {
  it.each([
    { rows: [row("microphone", "denied"), row("accessibility", "granted")], subtitle: "Dictation needs one more permission." },
    { rows: [row("microphone", "notDetermined"), row("accessibility", "denied")], subtitle: "Dictation needs 2 more permissions." },
    { rows: [row("microphone", "relaunchRequired"), row("accessibility", "granted")], subtitle: "Dictation needs one more permission." },
    { rows: [row("microphone", "granted"), row("automationSpotify", "notDetermined", false)], subtitle: "Sorvane has what it needs. Music control is optional." },
    { rows: [row("microphone", "granted"), row("accessibility", "unavailable")], subtitle: "Sorvane has everything it needs." },
  ])("$subtitle", ({ rows, subtitle }) => expect(sectionSubtitle(rows)).toBe(subtitle));

  it("puts required rows first, labelling the groups only when both kinds exist", () => {
    const rows = [row("automationAppleMusic", "granted", false), row("microphone", "granted"), row("systemAudio", "denied", false), row("accessibility", "denied")];
    expect(groupRows(rows).map((g) => [g.label, g.rows.map((r) => r.id)])).toEqual([
      ["Required", ["microphone", "accessibility"]],
      ["Optional", ["automationAppleMusic", "systemAudio"]],
    ]);
    expect(groupRows([row("microphone", "granted")]).map((g) => g.label)).toEqual([null]);
  });

  it.each([
    { r: row("microphone", "granted"), glyph: "check", guidance: null, button: null, word: "Allowed" },
    { r: row("microphone", "notDetermined"), glyph: "alert", guidance: null, button: "Allow…", word: "Not allowed" },
    {
      r: row("accessibility", "denied"),
      glyph: "alert",
      guidance: { text: "Turn on Sorvane in System Settings under Privacy & Security › Accessibility.", tone: "bad" },
      button: "Open System Settings",
      word: "Off",
    },
    {
      r: row("automationSpotify", "denied", false),
      glyph: "circle",
      guidance: { text: "Turn on Spotify under Privacy & Security › Automation › Sorvane in System Settings.", tone: "off" },
      button: "Open System Settings",
      word: "Off",
    },
    { r: row("somethingNew", "denied"), glyph: "alert", guidance: { text: "Turn this on in System Settings.", tone: "bad" }, button: "Open System Settings", word: "Off" },
    {
      r: row("inputMonitoring", "relaunchRequired"),
      glyph: "relaunch",
      guidance: { text: "Allowed. macOS applies this after Sorvane relaunches.", tone: "info" },
      button: "Relaunch Sorvane",
      word: "Relaunch needed",
    },
    { r: row("accessibility", "unavailable"), glyph: "circle", guidance: null, button: null, word: "Unavailable" },
    { r: row("microphone", "denied", true, "Managed by your organisation."), glyph: "alert", guidance: { text: "Managed by your organisation.", tone: "bad" }, button: "Open System Settings", word: "Off" },
  ])("$r.id $r.status", ({ r, glyph, guidance, button, word }) => {
    expect(rowGlyph(r)).toBe(glyph);
    expect(rowGuidance(r)).toEqual(guidance);
    expect(rowButton(r.status)).toBe(button);
    expect(statusWord(r.status)).toBe(word);
  });
});

describe("the Permissions section's words on Linux", () => {
  const linux = wordsFor("linux");
  it.each([
    { r: row("accessibility", "granted"), title: "Typing in other apps", guidance: null, button: null },
    { r: row("systemAudio", "granted", false), title: "Screen and system audio", guidance: null, button: null },
    {
      r: row("microphone", "denied"),
      title: "Microphone",
      guidance: "Connect a microphone, or check that the sound server is running, then check again.",
      button: "Check again",
    },
    { r: row("inputMonitoring", "denied"), title: "Single-key shortcuts", guidance: "This needs an X11 display, which this session doesn’t have.", button: "Check again" },
    { r: row("automationAppleMusic", "granted", false), title: "Music player", guidance: null, button: null },
    { r: row("inputMonitoring", "relaunchRequired"), title: "Single-key shortcuts", guidance: "Allowed. Sorvane applies this once it relaunches.", button: "Relaunch Sorvane" },
  ])("$r.id $r.status", ({ r, title, guidance, button }) => {
    expect(rowTitle(r, linux)).toBe(title);
    expect(rowGuidance(r, linux)?.text ?? null).toBe(guidance);
    expect(rowButton(r.status, linux)).toBe(button);
  });

  it("names no Mac key, place or program in any row or setup step", () => {
    const mac = /macOS|\bMac\b|System Settings|Privacy & Security|Accessibility|Input Monitoring|Screen & System|Apple|⌥|⌘/;
    for (const id of ["microphone", "accessibility", "inputMonitoring", "systemAudio", "automationAppleMusic", "automationSpotify"]) {
      for (const status of ["notDetermined", "denied", "relaunchRequired", "granted"]) {
        const r = row(id, status);
        const setup = setupText(r, linux);
        const words = [rowTitle(r, linux), rowPurpose(r, linux), rowGuidance(r, linux)?.text ?? "", rowButton(status, linux) ?? "", setup.title, setup.lead, setup.allow, setup.granted];
        for (const w of words) expect(w, `${id} ${status}`).not.toMatch(mac);
      }
    }
  });
});

describe("the Permissions section", () => {
  function watchOf(rows: PermissionRow[] | null, pendingId: string | null = null) {
    const asked: string[] = [];
    const watch: PermissionWatch = { rows, pendingId, advance: async (id) => void asked.push(id), notice: null };
    return { watch, asked };
  }

  it("says it is checking before the first answer", async () => {
    const root = await mount(<PermissionsSection watch={watchOf(null).watch} />);
    expect(root.querySelector(".kit-section__subtitle")?.textContent).toBe("Checking what Sorvane can access…");
    expect(root.querySelectorAll(".perm-row.is-placeholder")).toHaveLength(1);
  });

  it("offers the next step with a button named for the row, and holds every button while one request runs", async () => {
    const rows = [row("microphone", "notDetermined"), row("accessibility", "granted"), row("automationAppleMusic", "denied", false)];
    const idle = watchOf(rows);
    const root = await mount(<PermissionsSection watch={idle.watch} />);
    const allow = root.querySelector<HTMLButtonElement>('[aria-label="Allow Microphone"]')!;
    expect(allow.textContent).toBe("Allow…");
    expect(allow.className).toContain("is-primary");
    expect(root.querySelector<HTMLButtonElement>('[aria-label="Open System Settings Apple Music"]')!.className).not.toContain("is-primary");
    expect(root.querySelector('[data-permission="accessibility"] .perm-row__status')?.textContent).toBe("Allowed");
    await click(allow);
    expect(idle.asked).toEqual(["microphone"]);

    unmountAll();
    const busy = watchOf(rows, "microphone");
    const again = await mount(<PermissionsSection watch={busy.watch} />);
    const buttons = [...again.querySelectorAll<HTMLButtonElement>(".perm-row button")];
    expect(buttons.map((b) => [b.textContent, b.disabled])).toEqual([
      ["Waiting…", true],
      ["Open System Settings", true],
    ]);
  });

  it("says why a relaunch was refused while the user is busy, until the next step is asked for", async () => {
    const rows = [row("inputMonitoring", "relaunchRequired")];
    const answers: Array<() => Promise<unknown>> = [
      () => Promise.reject("Finish dictating, recording or importing first."),
      async () => rows,
    ];
    const port: PermissionPort = { status: async () => rows, request: () => answers.shift()!() };
    function Hosted() {
      return <PermissionsSection watch={usePermissionWatcher(true, port)} />;
    }
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const root = await mount(<Hosted />);
    const relaunch = () => root.querySelector<HTMLButtonElement>(".perm-row button")!;
    await vi.waitFor(() => expect(relaunch()).not.toBeNull());
    await click(relaunch());
    await vi.waitFor(() => expect(root.querySelector('[role="alert"]')?.textContent).toBe("Finish dictating, recording or importing first."));
    await click(relaunch());
    await vi.waitFor(() => expect(root.querySelector('[role="alert"]')).toBeNull());
    warn.mockRestore();
  });
});

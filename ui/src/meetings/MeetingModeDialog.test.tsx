// @vitest-environment jsdom
// The dialog's enabling step against scripted engine statuses: it confirms once when the chosen
// mode becomes ready, shows a failure only after the engine made progress, and offers the way back.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { wordsFor } from "../platform/desktopWords";
import { DEFAULT_STATUS, type OfflineStatus } from "../offline/status";
import { PIPELINES } from "../offline/pipelines";
import { MeetingModeDialog, ENGINE_FAILED } from "./MeetingModeDialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
afterEach(() => void (document.body.innerHTML = ""));

const packs = PIPELINES.map((p) => ({ id: p.id, downloadBytes: 2e9, downloaded: false, cachedBytes: 0, removableBytes: 0, eligible: true, reason: "" }));
const at = (over: Partial<OfflineStatus>): OfflineStatus => ({ ...DEFAULT_STATUS, packs, ...over });

async function dialog(startError: string | null = null) {
  const host = document.createElement("div");
  document.body.append(host);
  const root = createRoot(host);
  const calls: unknown[] = [];
  const confirmed: unknown[] = [];
  const render = (status: OfflineStatus) =>
    act(async () =>
      root.render(
        <MeetingModeDialog
          purpose="start"
          initialMode="local"
          status={status}
          words={wordsFor("linux")}
          startEngine={async (pack, download) => {
            calls.push({ pack, download });
            return startError ? { status: "error", error: startError } : { status: "ok", data: null };
          }}
          onCancel={() => calls.push("cancel")}
          onConfirm={(mode, link) => confirmed.push([mode, link])}
        />,
      ),
    );
  const press = async (label: string) => {
    const button = [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === label);
    if (!button) throw new Error(`no button "${label}" in: ${document.body.textContent}`);
    await act(async () => button.click());
  };
  const text = () => document.querySelector("[role=dialog]")?.textContent ?? "";
  await render(at({}));
  return { render, press, text, calls, confirmed };
}

describe("enabling local AI from the meeting mode dialog", () => {
  it("asks consent for a download, follows the engine and confirms once it is ready", async () => {
    const d = await dialog();
    await d.press("Continue");
    expect(d.text()).toContain("Set up local AI?");
    expect(d.text()).toContain("Sorvane will download Polished (2.0 GB) once");
    await d.press("Download and set up");
    expect(d.calls).toEqual([{ pack: "enhanced-polished", download: true }]);
    // A failure before any progress is an older state of the engine and is ignored.
    await d.render(at({ phase: "failed", error: "old" }));
    expect(d.text()).toContain("Enabling local AI…");
    await d.render(at({ phase: "downloading", downloadedBytes: 5e8, downloadBytes: 2e9 }));
    expect(d.text()).toContain("Downloading local AI…");
    expect(d.text()).toContain("500 MB of 2.0 GB");
    expect(document.querySelector("[role=progressbar]")?.getAttribute("aria-valuenow")).toBe("25");
    const ready = at({ phase: "ready", pack: "enhanced-polished", installed: "enhanced-polished" });
    await d.render(ready);
    await d.render({ ...ready, memoryBytes: 1 });
    expect(d.confirmed).toEqual([["local", ""]]);
  });

  it("shows a failure after progress, then offers another mode or another try", async () => {
    const d = await dialog();
    await d.press("Continue");
    await d.press("Download and set up");
    await d.render(at({ phase: "loading" }));
    await d.render(at({ phase: "failed", error: null }));
    expect(d.text()).toContain("Local AI didn’t start");
    expect(d.text()).toContain(ENGINE_FAILED);
    await d.press("Try again");
    expect(d.calls).toEqual([{ pack: "enhanced-polished", download: true }, { pack: "enhanced-polished", download: true }]);
    await d.render(at({ phase: "loading" }));
    await d.render(at({ phase: "failed", error: "The download was interrupted." }));
    expect(d.text()).toContain("The download was interrupted.");
    await d.press("Choose another");
    expect(d.text()).toContain("Start a meeting");
    expect(d.confirmed).toEqual([]);
  });

  it("performs the main action on a double click, unless the card is unavailable", async () => {
    const d = await dialog();
    await d.render(DEFAULT_STATUS);
    const card = (mode: string) => document.querySelector<HTMLButtonElement>(`[data-mode-card="${mode}"]`)!;
    expect(card("local").disabled).toBe(true);
    expect(card("local").textContent).toContain("Checking this computer…");
    await act(async () => card("local").dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    expect(d.confirmed).toEqual([]);
    await act(async () => card("cloud").dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    expect(d.confirmed).toEqual([["cloud", ""]]);
  });

  it("shows a refused start of the engine as its error", async () => {
    const d = await dialog("Sign in to use Zoviririz.");
    await d.render(at({ installed: "enhanced-polished" }));
    await d.press("Start meeting");
    expect(d.calls).toEqual([{ pack: "enhanced-polished", download: false }]);
    expect(d.text()).toContain("Sign in to use Zoviririz.");
    await d.press("Close");
    expect(d.calls.at(-1)).toBe("cancel");
  });
});

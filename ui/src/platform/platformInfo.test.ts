// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import {
  applyPlatformAttribute,
  builtInPlatformInfo,
  currentPlatformInfo,
  loadPlatformInfo,
  MACOS_PLATFORM_INFO,
  resetPlatformInfoForTests,
} from "./platformInfo";

const MAC_AGENT = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const CORE_ANSWER = {
  platform: "macos",
  displayName: "macOS",
  defaultHotkeys: { dictation: "Option+Space", command: "Option+Shift+Space", translate: "Control+Shift+Space" },
  capabilities: { advancedHotkeys: true, fnHotkey: true, richClipboard: true, mediaControl: true, taskbarVisibility: false },
  desktop: "linux",
};

afterEach(() => {
  resetPlatformInfoForTests();
  delete document.documentElement.dataset.platform;
});

describe("the built-in record", () => {
  it.each([
    ["a Mac web view", MAC_AGENT, "MacIntel", "macos"],
    ["Windows in the user agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "", "windows"],
    ["Windows only in the platform string, any case", MAC_AGENT, "WINDOWS", "windows"],
    ["Linux", "Mozilla/5.0 (X11; Linux x86_64)", "Linux x86_64", "macos"],
    ["nothing said at all", "", "", "macos"],
  ])("%s gives %s", (_why, agent, platform, want) => {
    expect(builtInPlatformInfo(agent, platform).platform).toBe(want);
  });

  it("the macOS record is what the core answers, on a Mac's desktop", () => {
    expect(MACOS_PLATFORM_INFO).toEqual({ ...CORE_ANSWER, desktop: "macos" });
  });
});

describe("loadPlatformInfo", () => {
  it("holds the core's answer and puts its platform on the root element", async () => {
    resetPlatformInfoForTests({ userAgent: "Windows", platform: "Win32" });
    applyPlatformAttribute();
    expect(document.documentElement.dataset.platform).toBe("windows");

    const info = await loadPlatformInfo(async () => CORE_ANSWER);
    expect(info).toEqual(CORE_ANSWER);
    expect(currentPlatformInfo()).toEqual(CORE_ANSWER);
    expect(document.documentElement.dataset.platform).toBe("macos");
    expect(document.documentElement.dataset.desktop).toBe("linux");
  });

  it("an answer that names no desktop runs on its platform's", async () => {
    const { desktop: _, ...older } = CORE_ANSWER;
    expect((await loadPlatformInfo(async () => older)).desktop).toBe("macos");
  });

  it.each([
    ["the core refuses", () => Promise.reject("get_platform_info is not available yet."), /not available/],
    ["the bridge is gone", () => Promise.reject(new Error("bridge disconnected")), /bridge disconnected/],
    ["an answer without capabilities", async () => ({ ...CORE_ANSWER, capabilities: undefined }), /unknown shape/],
    [
      "a capability that is not a flag",
      async () => ({ ...CORE_ANSWER, capabilities: { ...CORE_ANSWER.capabilities, fnHotkey: "yes" } }),
      /unknown shape/,
    ],
    ["null", async () => null, /unknown shape/],
  ])("%s: rejects and keeps the built-in record", async (_why, ask, error) => {
    resetPlatformInfoForTests({ userAgent: MAC_AGENT, platform: "MacIntel" });
    await expect(loadPlatformInfo(ask as () => Promise<unknown>)).rejects.toThrow(error);
    expect(currentPlatformInfo()).toBe(MACOS_PLATFORM_INFO);
    expect(document.documentElement.dataset.platform).toBeUndefined();
  });
});

import { afterEach, describe, expect, it, vi } from "vitest";
import { MIC_DENIED, MIC_UNAVAILABLE, micMissing, openMicrophone } from "./microphone";

afterEach(() => vi.unstubAllGlobals());

function fakeStream() {
  const stopped: string[] = [];
  const track = { label: "Built-in", stop: () => stopped.push("track"), getSettings: () => ({ deviceId: "default" }), addEventListener() {} };
  return { stream: { getTracks: () => [track], getAudioTracks: () => [track] }, stopped };
}

describe("opening the demo's microphone", () => {
  it("refuses in a window without media capture", async () => {
    vi.stubGlobal("navigator", {});
    await expect(openMicrophone(null, () => false)).rejects.toThrow(MIC_UNAVAILABLE);
  });

  it.each([
    ["NotAllowedError", MIC_DENIED],
    ["NotFoundError", "no device"],
  ])("a %s refusal reads %j", async (name, message) => {
    vi.stubGlobal("navigator", { mediaDevices: { getUserMedia: () => Promise.reject(new DOMException("no device", name)) } });
    await expect(openMicrophone(null, () => false)).rejects.toThrow(message);
  });

  it("a chosen microphone that is not connected is named in the error, and what was opened is released", async () => {
    const { stream, stopped } = fakeStream();
    vi.stubGlobal("navigator", {
      mediaDevices: {
        getUserMedia: () => Promise.resolve(stream),
        enumerateDevices: () => Promise.resolve([{ kind: "audioinput", label: "Built-in", deviceId: "default" }]),
      },
    });
    await expect(openMicrophone("USB Mic", () => false)).rejects.toThrow(micMissing("USB Mic"));
    expect(micMissing("USB Mic")).toBe("“USB Mic” is unavailable. Reconnect it or select System Default in General → Microphone.");
    expect(stopped).toEqual(["track"]);
  });

  it("a start overtaken by a stop releases the input and gives nothing", async () => {
    const { stream, stopped } = fakeStream();
    vi.stubGlobal("navigator", { mediaDevices: { getUserMedia: () => Promise.resolve(stream) } });
    expect(await openMicrophone(null, () => true)).toBeNull();
    expect(stopped).toEqual(["track"]);
  });
});

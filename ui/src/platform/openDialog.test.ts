import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../bridge", () => ({ invokePlugin: vi.fn() }));

import { invokePlugin } from "../bridge";
import { AUDIO_OR_VIDEO, chooseFile } from "./openDialog";

describe("chooseFile", () => {
  beforeEach(() => vi.mocked(invokePlugin).mockReset());

  it("asks for one file with the filters and answers the path, or null on a cancel", async () => {
    vi.mocked(invokePlugin).mockResolvedValueOnce("/tmp/in/talk.m4a").mockResolvedValueOnce(null);
    await expect(chooseFile([AUDIO_OR_VIDEO])).resolves.toBe("/tmp/in/talk.m4a");
    await expect(chooseFile([AUDIO_OR_VIDEO], "Import a recording")).resolves.toBeNull();
    expect(vi.mocked(invokePlugin).mock.calls).toEqual([
      ["plugin:dialog|open", { filters: [AUDIO_OR_VIDEO], multiple: false, directory: false }],
      ["plugin:dialog|open", { filters: [AUDIO_OR_VIDEO], multiple: false, directory: false, title: "Import a recording" }],
    ]);
  });

  it("passes the core's refusal on", async () => {
    vi.mocked(invokePlugin).mockRejectedValueOnce("This desktop has no file chooser to show.");
    await expect(chooseFile([AUDIO_OR_VIDEO])).rejects.toBe("This desktop has no file chooser to show.");
  });
});

// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { invokePlugin } from "../bridge";
import { mount, unmountAll } from "../testing/dom";
import { RecorderPlaceholder } from "./RecorderPlaceholder";

vi.mock("../bridge", () => ({ invokePlugin: vi.fn(async () => null) }));

afterEach(unmountAll);

describe("RecorderPlaceholder", () => {
  it("moves the window on a primary press and not on another button", async () => {
    const root = await mount(<RecorderPlaceholder />);
    const view = root.querySelector("[data-window-view='recorder']")!;
    view.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 2 }));
    expect(invokePlugin).not.toHaveBeenCalled();
    view.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
    expect(invokePlugin).toHaveBeenCalledExactlyOnceWith("plugin:window|start_dragging");
  });
});

// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { byText, click, mount, unmountAll } from "../testing/dom";
import { HomePage } from "./HomePage";
import { WIDGETS_KEY } from "./widgets";

vi.mock("../bridge", () => ({
  invoke: vi.fn(async () => null),
  invokePlugin: vi.fn(async () => null),
  listen: vi.fn(async () => () => {}),
  emit: vi.fn(async () => {}),
}));

afterEach(() => {
  unmountAll();
  localStorage.clear();
});

const shown = (root: HTMLElement) => [...root.querySelectorAll<HTMLElement>(".home-grid [data-widget]")].map((w) => w.dataset.widget);

describe("editing Home", () => {
  it("keeps drawing when a widget with state of its own leaves the grid and the gallery closes", async () => {
    localStorage.setItem(WIDGETS_KEY, JSON.stringify(["timeSaved", "pace"]));
    const root = await mount(
      <HomePage
        metrics={{ data: undefined, now: new Date(), error: false, retry: () => {} }}
        shortName="Ada"
        onWindowDrag={() => {}}
        notes={[]}
        dictionary={[]}
        onOpenNote={() => {}}
        onOpenMeeting={() => {}}
      />,
    );
    await click(byText(root, "button", "Edit widgets")!);
    await click(root.querySelector('[aria-label="Remove Time saved"]')!);
    await click(byText(root, "button", "Done")!);
    expect(shown(root)).toEqual(["pace"]);
    await click(byText(root, "button", "Edit widgets")!);
    const add = [...root.querySelectorAll(".gallery__item")].find((b) => b.querySelector(".gallery__label")?.textContent?.startsWith("Time saved"));
    await click(add!);
    await click(byText(root, "button", "Done")!);
    expect(shown(root)).toEqual(["pace", "timeSaved"]);
    expect(JSON.parse(localStorage.getItem(WIDGETS_KEY)!)).toEqual(["pace", "timeSaved"]);
  });
});

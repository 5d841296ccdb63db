// @vitest-environment jsdom
import { act, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { byText, click, fire, key, mount, typeInto, unmountAll } from "../testing/dom";
import { InfoTooltip } from "./SettingsWidgets";
import { TagField, type VocabularyTag } from "./TagField";

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
});

describe("information tooltip", () => {
  const bubble = () => document.querySelector('[role="tooltip"]');
  const pointer = (type: string, target: Element) => fire(target, new PointerEvent(type, { bubbles: true }));

  it("stays open when the pointer moves onto the bubble within 80 ms, and closes 80 ms after leaving", async () => {
    vi.useFakeTimers();
    const root = await mount(<InfoTooltip text={"First line\nsecond line"} />);
    const trigger = root.querySelector("button")!;
    expect(trigger.getAttribute("aria-label")).toBe("First line\nsecond line");
    await pointer("pointerover", trigger);
    expect(bubble()?.textContent).toBe("First line\nsecond line");
    await pointer("pointerout", trigger);
    await act(async () => vi.advanceTimersByTimeAsync(60));
    await pointer("pointerover", bubble()!);
    await act(async () => vi.advanceTimersByTimeAsync(500));
    expect(bubble()).not.toBeNull();
    await pointer("pointerout", bubble()!);
    await act(async () => vi.advanceTimersByTimeAsync(79));
    expect(bubble()).not.toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(bubble()).toBeNull();
  });

  it("a click toggles it", async () => {
    const root = await mount(<InfoTooltip text="Help" />);
    await click(root.querySelector("button")!);
    expect(bubble()).not.toBeNull();
    await click(root.querySelector("button")!);
    expect(bubble()).toBeNull();
  });
});

describe("tag field", () => {
  const vocabulary: VocabularyTag[] = [
    { name: "Work", count: 3 },
    { name: "Family", count: 2 },
  ];

  function Harness({ max, initial, onChange }: { max?: number; initial: string[]; onChange: (tags: string[]) => void }) {
    const [tags, setTags] = useState(initial);
    return (
      <TagField
        tags={tags}
        max={max}
        vocabulary={vocabulary}
        colorOf={() => undefined}
        onChange={(next) => {
          onChange(next);
          setTags(next);
        }}
        onColor={() => {}}
      />
    );
  }

  const box = () => document.querySelector<HTMLInputElement>('input[aria-label="Tag name"]');
  const options = () => [...document.querySelectorAll('[role="option"]')].map((o) => `${o.textContent}${o.getAttribute("aria-selected") === "true" ? " *" : ""}`);

  it("with max 1 a chosen tag is replaced, and the button reads Change", async () => {
    const onChange = vi.fn();
    const root = await mount(<Harness max={1} initial={["Family"]} onChange={onChange} />);
    await click(byText(root, "button", "Change")!);
    expect(options()).toEqual(["Work3 *"]);
    await key(box()!, "Enter");
    expect(onChange).toHaveBeenCalledExactlyOnceWith(["Work"]);
    expect(box()).toBeNull();
  });

  it("arrows move the highlight within the options; Enter creates the typed tag", async () => {
    const onChange = vi.fn();
    const root = await mount(<Harness initial={[]} onChange={onChange} />);
    await click(byText(root, "button", "Add tag")!);
    expect(box()!.placeholder).toBe("Find or create a tag");
    await typeInto(box()!, "wor");
    expect(options()).toEqual(["Work3 *", "Create “wor”"]);
    await key(box()!, "ArrowDown");
    await key(box()!, "ArrowDown");
    expect(options()).toEqual(["Work3", "Create “wor” *"]);
    await key(box()!, "Enter");
    expect(onChange).toHaveBeenCalledExactlyOnceWith(["wor"]);
    expect(byText(root, "button", "Tag")).toBeDefined();
  });

  it("a name differing only in case from a chosen tag adds nothing; Escape closes and clears", async () => {
    const onChange = vi.fn();
    const root = await mount(<Harness initial={["Trip"]} onChange={onChange} />);
    await click(byText(root, "button", "Tag")!);
    await typeInto(box()!, "TRIP");
    expect(root.textContent).toContain("Type to create a tag.");
    await key(box()!, "Enter");
    expect(onChange).not.toHaveBeenCalled();
    await key(box()!, "Escape");
    expect(box()).toBeNull();
    await click(byText(root, "button", "Tag")!);
    expect(box()!.value).toBe("");
  });
});

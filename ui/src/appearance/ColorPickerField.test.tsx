// @vitest-environment jsdom
import { act, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fire, mount, typeInto, unmountAll } from "../testing/dom";
import { ColorPickerField } from "./ColorPickerField";

afterEach(unmountAll);

function Harness({ onChange, initial }: { onChange: (c: string) => void; initial: string }) {
  const [value, setValue] = useState(initial);
  return (
    <ColorPickerField
      name="Tint"
      value={value}
      onChange={(c) => {
        onChange(c);
        setValue(c);
      }}
    />
  );
}

const hexField = (root: HTMLElement) => root.querySelector<HTMLInputElement>('input[aria-label="Tint hex value"]')!;

describe("colour picker field", () => {
  it("shows an invalid value as the default tint", async () => {
    const root = await mount(<ColorPickerField name="Tint" value="#GGGGGG" onChange={() => {}} />);
    expect(hexField(root).value).toBe("#6550ff");
    expect(root.querySelector<HTMLInputElement>('input[type="color"]')!.value).toBe("#6550ff");
  });

  it("five hex digits change nothing, and leaving the field restores the value", async () => {
    const onChange = vi.fn();
    const root = await mount(<Harness initial="#112233" onChange={onChange} />);
    await typeInto(hexField(root), " #abcde ");
    expect(hexField(root).value).toBe("#abcde");
    await fire(hexField(root), new FocusEvent("focusout", { bubbles: true }));
    expect(onChange).not.toHaveBeenCalled();
    expect(hexField(root).value).toBe("#112233");
  });

  it("six hex digits apply at once, lower-cased", async () => {
    const onChange = vi.fn();
    const root = await mount(<Harness initial="#112233" onChange={onChange} />);
    await typeInto(hexField(root), "#AbCdEf");
    expect(onChange).toHaveBeenCalledExactlyOnceWith("#abcdef");
    expect(hexField(root).value).toBe("#abcdef");
  });

  it("the field follows a value changed from outside", async () => {
    let set: (v: string) => void = () => {};
    function Outer() {
      const [value, setValue] = useState("#112233");
      set = setValue;
      return <ColorPickerField name="Tint" value={value} onChange={() => {}} />;
    }
    const root = await mount(<Outer />);
    await act(async () => set("#FFEEDD"));
    expect(hexField(root).value).toBe("#ffeedd");
  });
});

// @vitest-environment jsdom
// The kit's interactive behaviour in a DOM: what a press, a key or a change of selection does to
// the views, beyond the pure numbers kit.test.ts checks.
import { act, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { byText, click, fire, key, mount, unmountAll } from "../testing/dom";
import { ConfirmDialog } from "./ConfirmDialog";
import { squishOnPress, stretchKeyframes } from "./effects";
import { FilterMenu, type FilterOption } from "./FilterMenu";
import { GlassSlider } from "./GlassSlider";
import { NavIndicator } from "./NavIndicator";

afterEach(() => {
  unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

/** A pointer event; `at` fixes the event's time stamp (ms), which speed measurements read. */
function pointer(type: string, init: PointerEventInit & { at?: number } = {}): PointerEvent {
  const { at, ...rest } = init;
  const event = new PointerEvent(type, { bubbles: true, cancelable: true, button: 0, pointerId: 1, ...rest });
  if (at !== undefined) Object.defineProperty(event, "timeStamp", { value: at });
  return event;
}

describe("confirm dialog", () => {
  function Harness({ onCancel }: { onCancel: () => void }) {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button type="button" onClick={() => setOpen(true)}>
          Sign out…
        </button>
        {open && (
          <ConfirmDialog
            title="Sign out of Sorvane?"
            body="You can sign back in at any time."
            actions={[{ label: "Sign out", tone: "danger", onClick: () => {} }]}
            onCancel={() => {
              onCancel();
              setOpen(false);
            }}
          />
        )}
      </>
    );
  }

  async function openDialog(onCancel = vi.fn()) {
    const root = await mount(<Harness onCancel={onCancel} />);
    const opener = byText(root, "button", "Sign out…")!;
    opener.focus();
    await click(opener);
    const dialog = document.querySelector<HTMLElement>('[role="alertdialog"]')!;
    return { opener, dialog, scrim: dialog.parentElement!, onCancel };
  }

  it("a press on the scrim cancels; a press anywhere inside the dialog does not", async () => {
    const { dialog, scrim, onCancel } = await openDialog();
    for (const inside of [dialog, dialog.querySelector("h2")!, byText(dialog, "button", "Sign out")!]) {
      await fire(inside, pointer("pointerdown"));
    }
    expect(onCancel).not.toHaveBeenCalled();
    expect(document.querySelector('[role="alertdialog"]')).not.toBeNull();

    await fire(scrim, pointer("pointerdown"));
    expect(onCancel).toHaveBeenCalledOnce();
    expect(document.querySelector('[role="alertdialog"]')).toBeNull();
  });

  it("takes the focus when it opens and gives it back to its opener when it closes", async () => {
    const { opener, dialog } = await openDialog();
    expect(document.activeElement).toBe(dialog);
    await key(dialog, "Escape");
    expect(document.querySelector('[role="alertdialog"]')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});

describe("filter menu", () => {
  const options: FilterOption[] = [
    { value: "all", label: "All tags" },
    { value: "work", label: "Work", color: "#f00", count: 3 },
    { value: "home", label: "Home", color: "#0f0", count: 1 },
  ];

  async function mountMenu(value = "work") {
    const onChange = vi.fn();
    const root = await mount(
      <>
        <input aria-label="Search" />
        <FilterMenu value={value} options={options} onChange={onChange} />
      </>,
    );
    const trigger = root.querySelector<HTMLButtonElement>('button[aria-haspopup="menu"]')!;
    const open = async () => {
      await click(trigger);
      expect(trigger.getAttribute("aria-expanded")).toBe("true");
    };
    const item = (label: string) => byText(document, '[role="menuitemradio"]', label)!;
    const menu = () => document.querySelector('[role="menu"]');
    return { root, trigger, open, item, menu, onChange };
  }

  it("opening focuses the selected option; arrows move through the options and wrap", async () => {
    const { open, item } = await mountMenu("work");
    await open();
    expect(document.activeElement).toBe(item("Work3"));
    await key(document.activeElement!, "ArrowDown");
    expect(document.activeElement).toBe(item("Home1"));
    await key(document.activeElement!, "ArrowDown");
    expect(document.activeElement).toBe(item("All tags"));
    await key(document.activeElement!, "ArrowUp");
    expect(document.activeElement).toBe(item("Home1"));
  });

  it.each([
    { name: "Escape", choose: null, changed: null },
    { name: "choosing another option", choose: "Home1", changed: "home" },
    { name: "choosing the selected option", choose: "Work3", changed: null },
  ])("$name closes the menu and returns the focus to the button", async ({ choose, changed }) => {
    const { trigger, open, item, menu, onChange } = await mountMenu("work");
    await open();
    if (choose === null) await key(document.activeElement!, "Escape");
    else await click(item(choose));
    expect(menu()).toBeNull();
    expect(trigger.getAttribute("aria-expanded")).toBe("false");
    expect(document.activeElement).toBe(trigger);
    expect(onChange.mock.calls).toEqual(changed === null ? [] : [[changed]]);
  });

  it("a press outside closes the menu and leaves the focus where the press put it", async () => {
    const { root, trigger, open, menu } = await mountMenu();
    await open();
    const search = root.querySelector("input")!;
    search.focus();
    await fire(search, pointer("pointerdown"));
    expect(menu()).toBeNull();
    expect(trigger.getAttribute("aria-expanded")).toBe("false");
    expect(document.activeElement).toBe(search);
  });
});

describe("press effect on a select", () => {
  const SQUISH = ["--lg-tx", "--lg-ty", "--lg-sx", "--lg-sy"];
  const pressed = (el: HTMLElement) => ({
    mark: el.dataset.pressed ?? null,
    set: SQUISH.filter((p) => el.style.getPropertyValue(p) !== ""),
  });
  const PRESSED = { mark: "true", set: SQUISH };
  const RELEASED = { mark: null, set: [] };

  async function pressIn(tag: "select" | "button") {
    const root = await mount(
      <div onPointerDown={squishOnPress}>
        {tag === "select" ? (
          <select className="lg-squish" aria-label="Language">
            <option>English</option>
          </select>
        ) : (
          <button type="button" className="lg-squish">
            Save
          </button>
        )}
      </div>,
    );
    const element = root.querySelector<HTMLElement>(".lg-squish")!;
    await fire(element, pointer("pointerdown", { clientX: 10, clientY: 10 }));
    return element;
  }

  it("lets go of a select by itself 160 ms after the press, and not before", async () => {
    vi.useFakeTimers();
    const select = await pressIn("select");
    expect(pressed(select)).toEqual(PRESSED);
    await act(async () => vi.advanceTimersByTimeAsync(159));
    expect(pressed(select)).toEqual(PRESSED);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(pressed(select)).toEqual(RELEASED);
    // Released for good: a later move does not press it again.
    await fire(window, pointer("pointermove", { clientX: 40, clientY: 10 }));
    expect(pressed(select)).toEqual(RELEASED);
  });

  it("any other element stays pressed until the pointer is released", async () => {
    vi.useFakeTimers();
    const button = await pressIn("button");
    await act(async () => vi.advanceTimersByTimeAsync(5_000));
    expect(pressed(button)).toEqual(PRESSED);
    await fire(window, pointer("pointerup"));
    expect(pressed(button)).toEqual(RELEASED);
  });

  it("a select released earlier by the pointer stays released", async () => {
    vi.useFakeTimers();
    const select = await pressIn("select");
    await fire(window, pointer("pointerup"));
    expect(pressed(select)).toEqual(RELEASED);
    await act(async () => vi.advanceTimersByTimeAsync(160));
    expect(pressed(select)).toEqual(RELEASED);
  });
});

describe("tab-bar highlight", () => {
  // jsdom lays nothing out: each item states its box in data attributes, read as its offsets.
  const boxes: Record<string, { x: number; y: number; w: number; h: number }> = {
    home: { x: 0, y: 0, w: 180, h: 36 },
    notes: { x: 0, y: 40, w: 150, h: 36 },
    meetings: { x: 0, y: 80, w: 164, h: 32 },
  };
  const offset = (field: "x" | "y" | "w" | "h") =>
    function (this: HTMLElement) {
      return Number(this.dataset[field] ?? 0);
    };

  function Tabs({ glass = false, initial = "home" }: { glass?: boolean; initial?: string }) {
    const [active, setActive] = useState(initial);
    return (
      <>
        <nav data-nav-group="" onPointerDown={squishOnPress}>
          {Object.entries(boxes).map(([id, box]) => (
            <button
              key={id}
              type="button"
              className={["nav-item", "lg-squish", active === id ? "active" : ""].filter(Boolean).join(" ")}
              data-x={box.x}
              data-y={box.y}
              data-w={box.w}
              data-h={box.h}
              onClick={() => setActive(id)}
            >
              {id}
            </button>
          ))}
          <NavIndicator activeKey={active} glass={glass} />
        </nav>
        {/* A page reached from elsewhere, with no tab of its own. */}
        <button type="button" onClick={() => setActive("settings")}>
          settings
        </button>
      </>
    );
  }

  function layOut() {
    vi.spyOn(HTMLElement.prototype, "offsetLeft", "get").mockImplementation(offset("x"));
    vi.spyOn(HTMLElement.prototype, "offsetTop", "get").mockImplementation(offset("y"));
    vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockImplementation(offset("w"));
    vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockImplementation(offset("h"));
  }

  const placement = (el: HTMLElement) => ({
    opacity: el.style.opacity,
    transform: el.style.transform,
    width: el.style.width,
    height: el.style.height,
    transition: el.style.transition,
  });

  async function mountTabs(glass = false, initial = "home") {
    layOut();
    const root = await mount(<Tabs glass={glass} initial={initial} />);
    return { root, highlight: root.querySelector<HTMLElement>(".nav-indicator")!, tab: (id: string) => byText(root, "button", id)! };
  }

  it("sits behind the selected tab at once, then moves with the selection, animated", async () => {
    const { highlight, tab } = await mountTabs();
    expect(placement(highlight)).toEqual({ opacity: "1", transform: "translate(0px, 0px)", width: "180px", height: "36px", transition: "none" });
    await click(tab("meetings"));
    expect(placement(highlight)).toEqual({ opacity: "1", transform: "translate(0px, 80px)", width: "164px", height: "32px", transition: "" });
    await click(tab("notes"));
    expect(placement(highlight)).toMatchObject({ transform: "translate(0px, 40px)", width: "150px", height: "36px" });
  });

  it("is transparent while no tab is selected, and shows again without animating its first placement", async () => {
    layOut();
    const root = await mount(<Tabs initial="settings" />);
    const highlight = root.querySelector<HTMLElement>(".nav-indicator")!;
    expect(highlight.style.opacity).toBe("0");
    await click(byText(root, "button", "notes")!);
    expect(placement(highlight)).toEqual({ opacity: "1", transform: "translate(0px, 40px)", width: "150px", height: "36px", transition: "none" });
    await click(byText(root, "button", "settings")!);
    expect(highlight.style.opacity).toBe("0");
  });

  it("follows the selected tab when the group resizes", async () => {
    const watched: Array<{ target: Element; notify: () => void }> = [];
    vi.stubGlobal(
      "ResizeObserver",
      class {
        constructor(private readonly callback: () => void) {}
        observe(target: Element) {
          watched.push({ target, notify: this.callback });
        }
        disconnect() {
          watched.splice(0);
        }
      },
    );
    const { root, highlight, tab } = await mountTabs();
    tab("home").dataset.w = "220";
    tab("home").dataset.y = "4";
    const group = root.querySelector("nav")!;
    await act(async () => watched.filter((w) => w.target === group).forEach((w) => w.notify()));
    expect(placement(highlight)).toMatchObject({ transform: "translate(0px, 4px)", width: "220px" });
  });

  it("in glass, a move stretches the highlight toward it; the first placement does not", async () => {
    const animate = vi.fn();
    Object.defineProperty(HTMLElement.prototype, "animate", { value: animate, configurable: true, writable: true });
    try {
      // The first tab sits away from the group's corner: placing it there is no move.
      const { highlight, tab } = await mountTabs(true, "notes");
      expect(animate).not.toHaveBeenCalled();
      await click(tab("meetings"));
      expect(animate).toHaveBeenCalledOnce();
      expect(animate.mock.contexts[0]).toBe(highlight);
      expect(animate.mock.calls[0][0]).toEqual(stretchKeyframes(0, 40, 0, 0));
      expect(animate.mock.calls[0][0][0].transformOrigin).toBe("top center");
    } finally {
      delete (HTMLElement.prototype as { animate?: unknown }).animate;
    }
  });

  it("pressing the selected tab presses the highlight with it; pressing another tab does not", async () => {
    const { highlight, tab } = await mountTabs(true);
    await fire(tab("notes"), pointer("pointerdown"));
    expect([tab("notes").dataset.pressed, highlight.dataset.pressed]).toEqual(["true", undefined]);
    await fire(window, pointer("pointerup"));
    await fire(tab("home"), pointer("pointerdown"));
    expect([tab("home").dataset.pressed, highlight.dataset.pressed]).toEqual(["true", "true"]);
    await fire(window, pointer("pointerup"));
    expect([tab("home").dataset.pressed, highlight.dataset.pressed]).toEqual([undefined, undefined]);
  });
});

describe("glass slider", () => {
  function Harness({ initial, max, step, onChange }: { initial: number; max: number; step?: number; onChange: (v: number) => void }) {
    const [value, setValue] = useState(initial);
    return (
      <GlassSlider
        value={value}
        max={max}
        step={step}
        label="Volume"
        valueText={`${Math.round(value)} percent`}
        onChange={(v) => {
          onChange(v);
          setValue(v);
        }}
      />
    );
  }

  /** A 200 px track from x = 100, with pointer capture as a browser gives it (released on pointer up). */
  async function mountSlider(initial = 50, max = 100, step?: number) {
    const onChange = vi.fn();
    const root = await mount(<Harness initial={initial} max={max} step={step} onChange={onChange} />);
    const slider = root.querySelector<HTMLElement>('[role="slider"]')!;
    slider.getBoundingClientRect = () => ({ left: 100, width: 200, top: 0, height: 20, right: 300, bottom: 20, x: 100, y: 0, toJSON() {} });
    const captured = new Set<number>();
    slider.setPointerCapture = (id) => void captured.add(id);
    slider.hasPointerCapture = (id) => captured.has(id);
    for (const type of ["pointerup", "pointercancel"]) slider.addEventListener(type, (e) => captured.delete((e as PointerEvent).pointerId));
    const stretch = () => slider.style.getPropertyValue("--slider-stretch");
    return { slider, onChange, stretch };
  }

  it("a primary press sets the value from the pointer, a drag follows it clamped, and moves after release do nothing", async () => {
    const { slider, onChange } = await mountSlider();
    await fire(slider, pointer("pointerdown", { clientX: 150, button: 2 }));
    await fire(slider, pointer("pointermove", { clientX: 160 }));
    expect(onChange).not.toHaveBeenCalled();

    await fire(slider, pointer("pointerdown", { clientX: 150 }));
    await fire(slider, pointer("pointermove", { clientX: 250 }));
    await fire(slider, pointer("pointermove", { clientX: 999 }));
    await fire(slider, pointer("pointermove", { clientX: 0 }));
    await fire(slider, pointer("pointerup", { clientX: 0 }));
    await fire(slider, pointer("pointermove", { clientX: 200 }));
    expect(onChange.mock.calls.map(([v]) => v)).toEqual([25, 75, 100, 0]);
  });

  it("reports itself as a slider with the rounded value, the caller's text and the fill share", async () => {
    const { slider } = await mountSlider(33.6, 80);
    expect({
      min: slider.getAttribute("aria-valuemin"),
      max: slider.getAttribute("aria-valuemax"),
      now: slider.getAttribute("aria-valuenow"),
      text: slider.getAttribute("aria-valuetext"),
      share: slider.style.getPropertyValue("--slider-share"),
      label: slider.getAttribute("aria-label"),
    }).toEqual({ min: "0", max: "80", now: "34", text: "34 percent", share: String(33.6 / 80), label: "Volume" });
    unmountAll();
    const empty = await mountSlider(10, 0);
    expect(empty.slider.style.getPropertyValue("--slider-share")).toBe("0");
  });

  it.each([
    { key: "ArrowRight", from: 50, to: 60 },
    { key: "ArrowDown", from: 50, to: 40 },
    { key: "PageUp", from: 50, to: 100 },
    { key: "PageDown", from: 5, to: 0 },
    { key: "End", from: 5, to: 100 },
  ])("$key from $from moves to $to by its step of 10 and keeps the page from scrolling", async ({ key: name, from, to }) => {
    const { slider, onChange } = await mountSlider(from, 100, 10);
    const event = new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true });
    await fire(slider, event);
    expect(onChange).toHaveBeenCalledExactlyOnceWith(to);
    expect(event.defaultPrevented).toBe(true);
    expect(slider.getAttribute("aria-valuenow")).toBe(String(to));
  });

  it("other keys pass through untouched", async () => {
    const { slider, onChange } = await mountSlider();
    const event = new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true });
    await fire(slider, event);
    expect(onChange).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(false);
  });

  it("a fast drag stretches the knob, which settles 70 ms after the last move and on release", async () => {
    vi.useFakeTimers();
    const { slider, stretch } = await mountSlider();
    expect(stretch()).toBe("0");
    await fire(slider, pointer("pointerdown", { clientX: 150, at: 1000 }));
    // 20 px in 10 ms: 2 px/ms, past the cap.
    await fire(slider, pointer("pointermove", { clientX: 170, at: 1010 }));
    expect(Number(stretch())).toBe(0.35);
    // 1 px in 10 ms.
    await fire(slider, pointer("pointermove", { clientX: 171, at: 1020 }));
    expect(Number(stretch())).toBeCloseTo(0.018);
    await act(async () => vi.advanceTimersByTimeAsync(69));
    expect(Number(stretch())).toBeCloseTo(0.018);
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(stretch()).toBe("0");

    await fire(slider, pointer("pointermove", { clientX: 200, at: 1100 }));
    expect(Number(stretch())).toBeGreaterThan(0);
    await fire(slider, pointer("pointerup", { clientX: 200, at: 1101 }));
    expect(stretch()).toBe("0");
  });
});

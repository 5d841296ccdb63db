// Moving the window by pressing on its empty surfaces. The core owns the window; the page only
// asks it to start a drag. Controls never start one.
import type { MouseEvent as ReactMouseEvent, PointerEvent as ReactPointerEvent } from "react";
import { invokePlugin } from "../bridge";

const NO_DRAG = "button, input, select, textarea, a, label, [role='button'], [data-no-drag='true']";

/** True when a press on `target` belongs to a control rather than to the window. */
export function isDragExempt(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(NO_DRAG) !== null;
}

// Nested drag regions see the same native event; each event may start one drag at most.
const handled = new WeakSet<Event>();

type PressEvent = ReactMouseEvent<Element> | ReactPointerEvent<Element> | MouseEvent | PointerEvent;

function nativeOf(event: PressEvent): MouseEvent {
  return "nativeEvent" in event ? event.nativeEvent : event;
}

/** Starts a drag for a primary-button press outside any control; a refusal is ignored. */
export function startWindowDrag(event: PressEvent, start: () => Promise<unknown> = () => invokePlugin("plugin:window|start_dragging")): boolean {
  const native = nativeOf(event);
  if (native.button !== 0 || handled.has(native) || isDragExempt(native.target)) return false;
  handled.add(native);
  start().catch(() => {});
  return true;
}

/** Drag handler for a region that drags only in its top `stripPx` pixels. */
export function dragInTopStrip(stripPx: number) {
  return (event: ReactMouseEvent<HTMLElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    if (event.clientY - box.top < stripPx) startWindowDrag(event);
  };
}

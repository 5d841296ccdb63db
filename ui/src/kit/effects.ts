// The "liquid" effects that give buttons and highlights their feel: a press that leans toward
// the pointer, a bounce and a stretch toward a motion. The numbers are pure functions so they
// can be checked without a browser; the DOM side only applies them.
//
// Press: elements with the class `lg-squish` read the custom properties set here (see kit.css);
// with reduced motion the style sheet switches the transform off. Bounce and stretch use the
// Web Animations API and do nothing with reduced motion.
import type { PointerEvent as ReactPointerEvent } from "react";

export function prefersReducedMotion(): boolean {
  return typeof window !== "undefined" && typeof window.matchMedia === "function"
    ? window.matchMedia("(prefers-reduced-motion: reduce)").matches
    : false;
}

// ---------------------------------------------------------------------------
// Press

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Squish {
  /** Offsets in px. */
  tx: number;
  ty: number;
  /** Scale factors. */
  sx: number;
  sy: number;
}

/** k / (1 + |k| / c): grows like k near 0 and never reaches c. */
function soft(k: number, cap: number): number {
  if (cap <= 0) return 0;
  return k / (1 + Math.abs(k) / cap);
}

/** How a pressed element of this box leans toward the pointer at (x, y). */
export function squishFor(box: Box, x: number, y: number): Squish {
  const { width: w, height: h } = box;
  const maxX = Math.min(3, w * 0.05);
  const maxY = Math.min(3, h * 0.15);
  const gx = w > 0 ? Math.min(w * 0.04, 3) / w : 0;
  const gy = h > 0 ? Math.min(h * 0.04, 3) / h : 0;
  const tx = soft((x - (box.left + w / 2)) * 0.25, maxX);
  const ty = soft((y - (box.top + h / 2)) * 0.25, maxY);
  const ax = maxX > 0 ? Math.abs(tx) / maxX : 0;
  const ay = maxY > 0 ? Math.abs(ty) / maxY : 0;
  return {
    tx,
    ty,
    sx: 1 + gx + ax * gx - ay * gx * 0.4,
    sy: 1 + gy + ay * gy - ax * gy * 0.4,
  };
}

const SQUISH_PROPS = ["--lg-tx", "--lg-ty", "--lg-sx", "--lg-sy"] as const;
const SELECT_RELEASE_MS = 160;

function setSquish(elements: HTMLElement[], s: Squish) {
  for (const el of elements) {
    el.style.setProperty("--lg-tx", `${s.tx.toFixed(2)}px`);
    el.style.setProperty("--lg-ty", `${s.ty.toFixed(2)}px`);
    el.style.setProperty("--lg-sx", s.sx.toFixed(4));
    el.style.setProperty("--lg-sy", s.sy.toFixed(4));
    el.dataset.pressed = "true";
  }
}

function clearSquish(elements: HTMLElement[]) {
  for (const el of elements) {
    for (const prop of SQUISH_PROPS) el.style.removeProperty(prop);
    delete el.dataset.pressed;
  }
}

/** Starts the press effect on `element` (and its companions) until the pointer is released. */
export function pressSquish(
  event: Pick<PointerEvent, "button" | "clientX" | "clientY">,
  element: HTMLElement,
  companions: HTMLElement[] = [],
): void {
  if (event.button !== 0) return;
  const targets = [element, ...companions];
  const rect = element.getBoundingClientRect();
  const box: Box = { left: rect.left, top: rect.top, width: rect.width, height: rect.height };
  const view = element.ownerDocument.defaultView ?? window;
  const move = (e: PointerEvent) => setSquish(targets, squishFor(box, e.clientX, e.clientY));
  let timer: ReturnType<typeof setTimeout> | undefined;
  const release = () => {
    view.removeEventListener("pointermove", move);
    view.removeEventListener("pointerup", release, true);
    view.removeEventListener("pointercancel", release, true);
    if (timer !== undefined) clearTimeout(timer);
    clearSquish(targets);
  };
  setSquish(targets, squishFor(box, event.clientX, event.clientY));
  view.addEventListener("pointermove", move);
  view.addEventListener("pointerup", release, true);
  view.addEventListener("pointercancel", release, true);
  // A select's native menu swallows the release.
  if (element instanceof HTMLSelectElement) timer = setTimeout(release, SELECT_RELEASE_MS);
}

/**
 * For containers: presses the nearest `lg-squish` element under the pointer, unless it is
 * disabled; the active item takes its group's navigation glass along.
 */
export function squishOnPress(event: PointerEvent | ReactPointerEvent<HTMLElement>): void {
  const container = event.currentTarget as HTMLElement | null;
  const target = event.target instanceof Element ? event.target : null;
  if (!container || !target) return;
  const element = target.closest<HTMLElement>(".lg-squish");
  if (!element || !container.contains(element)) return;
  if (element.matches(":disabled, [aria-disabled='true']")) return;
  const companions: HTMLElement[] = [];
  const active = element.classList.contains("active") || element.getAttribute("aria-selected") === "true";
  if (active) {
    const glass = element.closest("[data-nav-group]")?.querySelector<HTMLElement>(".nav-indicator");
    if (glass) companions.push(glass);
  }
  pressSquish(event, element, companions);
}

// ---------------------------------------------------------------------------
// Bounce

export const BOUNCE_MS = 550;

export function bounceKeyframes(strength: number, axis: "x" | "y" = "y"): Keyframe[] {
  const offsets = [0, 0.3, 0.65, 1];
  const factors = [0, strength, -0.25 * strength, 0];
  return offsets.map((offset, i) => {
    const along = 1 + factors[i];
    const across = 1 - 0.45 * factors[i];
    const [x, y] = axis === "x" ? [along, across] : [across, along];
    return { offset, transform: `scale(${round4(x)}, ${round4(y)})` };
  });
}

export function bounce(element: HTMLElement, strength: number, axis: "x" | "y" = "y", durationMs = BOUNCE_MS): Animation | null {
  if (prefersReducedMotion() || typeof element.animate !== "function") return null;
  return element.animate(bounceKeyframes(strength, axis), { duration: durationMs, easing: "ease-out" });
}

// ---------------------------------------------------------------------------
// Stretch toward a motion

export const STRETCH_MS = 800;

const round4 = (n: number) => Math.round(n * 10000) / 10000;

/** Keyframes for an element of this size that just moved by (dx, dy); empty for no motion. */
export function stretchKeyframes(dx: number, dy: number, width: number, height: number): Keyframe[] {
  if (dx === 0 && dy === 0) return [];
  const vertical = Math.abs(dy) >= Math.abs(dx);
  const r = vertical ? dy : dx;
  const size = (vertical ? height : width) || 36;
  const a = Math.min(0.45, (8 + Math.min(Math.abs(r), 200) * 0.06) / size);
  const trailing = vertical ? (dy > 0 ? "top center" : "bottom center") : dx > 0 ? "left center" : "right center";
  const frame = (offset: number, along: number, across: number, origin: string, easing?: string): Keyframe => {
    const sAlong = round4(1 + along * a);
    const sAcross = round4(1 + across * a);
    const transform = vertical ? `scale(${sAcross}, ${sAlong})` : `scale(${sAlong}, ${sAcross})`;
    return easing ? { offset, transform, transformOrigin: origin, easing } : { offset, transform, transformOrigin: origin };
  };
  return [
    frame(0, 0, 0, trailing),
    frame(0.32, 1, -0.1, trailing, "cubic-bezier(.3, 0, .2, 1)"),
    frame(0.64, -0.45, 0.3, "center"),
    frame(0.84, 0.12, -0.06, "center"),
    frame(1, 0, 0, "center"),
  ];
}

export function stretchToward(element: HTMLElement, dx: number, dy: number): Animation | null {
  if (prefersReducedMotion() || typeof element.animate !== "function") return null;
  const rect = element.getBoundingClientRect();
  const frames = stretchKeyframes(dx, dy, rect.width, rect.height);
  if (frames.length === 0) return null;
  return element.animate(frames, { duration: STRETCH_MS, easing: "ease-out" });
}

// Building blocks of the settings pages: a settings row and the information tooltip.
import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";

export const TOOLTIP_WIDTH = 320;
export const TOOLTIP_GAP = 10;
export const TOOLTIP_MARGIN = 12;
export const TOOLTIP_CLOSE_DELAY_MS = 80;

export interface Rect {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

export interface TooltipPlacement {
  side: "below" | "above";
  top: number;
  left: number;
  /** Caret centre from the bubble's left edge. */
  caretX: number;
}

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(high, value));

/**
 * Where the bubble goes for a trigger: below when it fits there (or when there is at least as
 * much room below as above), right edges aligned, always `TOOLTIP_MARGIN` inside the window; the
 * caret points at the trigger but keeps clear of the bubble's corners.
 */
export function placeTooltip(
  trigger: Rect,
  bubble: { width: number; height: number },
  view: { width: number; height: number },
): TooltipPlacement {
  const below = view.height - trigger.bottom - TOOLTIP_MARGIN;
  const above = trigger.top - TOOLTIP_MARGIN;
  const side = below >= bubble.height + TOOLTIP_GAP || below >= above ? "below" : "above";
  const rawTop = side === "below" ? trigger.bottom + TOOLTIP_GAP : trigger.top - bubble.height - TOOLTIP_GAP;
  const top = clamp(rawTop, TOOLTIP_MARGIN, view.height - bubble.height - TOOLTIP_MARGIN);
  const left = clamp(trigger.right - bubble.width, TOOLTIP_MARGIN, view.width - bubble.width - TOOLTIP_MARGIN);
  const centre = (trigger.left + trigger.right) / 2;
  const caretX = clamp(centre - left, TOOLTIP_MARGIN, bubble.width - TOOLTIP_MARGIN);
  return { side, top, left, caretX };
}

export function InfoTooltip({ text }: { text: string }) {
  const [open, setOpen] = useState(false);
  const [placement, setPlacement] = useState<TooltipPlacement | null>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const bubble = useRef<HTMLDivElement>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const bubbleId = useId();

  const show = useCallback(() => {
    clearTimeout(closeTimer.current);
    setOpen(true);
  }, []);
  const hideSoon = useCallback(() => {
    clearTimeout(closeTimer.current);
    closeTimer.current = setTimeout(() => setOpen(false), TOOLTIP_CLOSE_DELAY_MS);
  }, []);
  useEffect(() => () => clearTimeout(closeTimer.current), []);

  const place = useCallback(() => {
    const t = trigger.current?.getBoundingClientRect();
    const b = bubble.current;
    if (!t || !b) return;
    setPlacement(placeTooltip(t, { width: TOOLTIP_WIDTH, height: b.offsetHeight }, { width: window.innerWidth, height: window.innerHeight }));
  }, []);

  useLayoutEffect(() => {
    if (!open) {
      setPlacement(null);
      return;
    }
    place();
    window.addEventListener("resize", place);
    // Capture: a scroll of any pane moves the trigger, not only a scroll of the window.
    window.addEventListener("scroll", place, true);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [open, place]);

  return (
    <>
      <button
        ref={trigger}
        type="button"
        className="info-tooltip__trigger"
        aria-label={text}
        aria-describedby={open ? bubbleId : undefined}
        onPointerEnter={show}
        onPointerLeave={hideSoon}
        onFocus={show}
        onBlur={hideSoon}
        onClick={() => {
          clearTimeout(closeTimer.current);
          setOpen((o) => !o);
        }}
      >
        <svg width="14" height="14" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
          <circle cx="12" cy="12" r="9.5" fill="none" stroke="currentColor" strokeWidth="1.7" />
          <path d="M12 11v6M12 7.6v.1" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
        </svg>
      </button>
      {open &&
        createPortal(
          <div
            ref={bubble}
            id={bubbleId}
            role="tooltip"
            className={`info-tooltip__bubble is-${placement?.side ?? "below"}`}
            data-side={placement?.side}
            style={{
              width: TOOLTIP_WIDTH,
              top: placement?.top ?? 0,
              left: placement?.left ?? 0,
              visibility: placement ? "visible" : "hidden",
              ["--caret-x" as string]: `${placement?.caretX ?? 0}px`,
            }}
            onPointerEnter={show}
            onPointerLeave={hideSoon}
          >
            {text}
          </div>,
          document.body,
        )}
    </>
  );
}

export interface SettingsRowProps {
  label: ReactNode;
  description?: ReactNode;
  tooltip?: string;
  control?: ReactNode;
  disabled?: boolean;
  layout?: "row" | "stacked";
  density?: "normal" | "compact";
}

/** Text on the left and the control on the right (or under the text when stacked). */
export function SettingsRow({ label, description, tooltip, control, disabled = false, layout = "row", density = "normal" }: SettingsRowProps) {
  const classes = [
    "settings-row",
    layout === "stacked" ? "is-stacked" : "",
    density === "compact" ? "is-compact" : "",
    disabled ? "is-disabled" : "",
  ];
  return (
    <div className={classes.filter(Boolean).join(" ")} aria-disabled={disabled || undefined}>
      <div className="settings-row__text">
        <div className="settings-row__label">
          {label}
          {tooltip && <InfoTooltip text={tooltip} />}
        </div>
        {description && <div className="settings-row__description">{description}</div>}
      </div>
      {control && <div className="settings-row__control">{control}</div>}
    </div>
  );
}

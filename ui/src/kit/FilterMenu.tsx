import { useEffect, useId, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Icon } from "./icons";

export interface FilterOption {
  value: string;
  label: string;
  color?: string;
  count?: number;
}

export const FILTER_MENU_WIDTH = 220;

/** Under the button, right edges aligned, kept 8 px inside the window. */
export function filterMenuPosition(button: { right: number; bottom: number }, windowWidth: number) {
  return {
    left: Math.max(8, Math.min(button.right - FILTER_MENU_WIDTH, windowWidth - FILTER_MENU_WIDTH - 8)),
    top: button.bottom + 6,
  };
}

export interface FilterMenuProps {
  value: string;
  options: FilterOption[];
  onChange: (value: string) => void;
  label?: string;
}

function Dot({ color }: { color?: string }) {
  return <span className={["kit-dot", color ? "" : "is-hollow"].filter(Boolean).join(" ")} style={color ? { background: color } : undefined} aria-hidden="true" />;
}

export function FilterMenu({ value, options, onChange, label = "Filter by tag" }: FilterMenuProps) {
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState({ left: 0, top: 0 });
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const listId = useId();
  const selected = options.find((o) => o.value === value) ?? options[0];

  const close = (returnFocus: boolean) => {
    setOpen(false);
    if (returnFocus) button.current?.focus();
  };

  useEffect(() => {
    if (!open) return;
    const items = () => [...(list.current?.querySelectorAll<HTMLElement>("[role=menuitemradio]") ?? [])];
    const current = items().find((el) => el.getAttribute("aria-checked") === "true") ?? items()[0];
    current?.focus();
    const onDown = (e: PointerEvent) => {
      const target = e.target as Node;
      if (!list.current?.contains(target) && !button.current?.contains(target)) close(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        close(true);
      }
    };
    const onBlur = () => close(false);
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("keydown", onKey);
    window.addEventListener("blur", onBlur);
    window.addEventListener("resize", onBlur);
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("blur", onBlur);
      window.removeEventListener("resize", onBlur);
    };
  }, [open]);

  const moveFocus = (delta: number) => {
    const items = [...(list.current?.querySelectorAll<HTMLElement>("[role=menuitemradio]") ?? [])];
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    items[(at + delta + items.length) % items.length].focus();
  };

  return (
    <>
      <button
        ref={button}
        type="button"
        className="kit-filter-menu__button"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-label={label}
        onClick={() => {
          if (open) return close(false);
          const rect = button.current!.getBoundingClientRect();
          setPosition(filterMenuPosition(rect, window.innerWidth));
          setOpen(true);
        }}
      >
        <Dot color={selected?.color} />
        <span>{selected?.label}</span>
      </button>
      {open &&
        createPortal(
          <div
            ref={list}
            id={listId}
            role="menu"
            aria-label={label}
            className="kit-filter-menu__list"
            style={{ left: position.left, top: position.top, width: FILTER_MENU_WIDTH }}
            onKeyDown={(e) => {
              if (e.key === "ArrowDown" || e.key === "ArrowUp") {
                e.preventDefault();
                moveFocus(e.key === "ArrowDown" ? 1 : -1);
              }
            }}
          >
            {options.map((option) => (
              <button
                key={option.value}
                type="button"
                role="menuitemradio"
                aria-checked={option.value === selected?.value}
                className="kit-filter-menu__option"
                onClick={() => {
                  close(true);
                  if (option.value !== value) onChange(option.value);
                }}
              >
                <Dot color={option.color} />
                <span className="kit-filter-menu__label">{option.label}</span>
                {option.count !== undefined && <span className="kit-filter-menu__count">{option.count}</span>}
                {option.value === selected?.value && <Icon name="check" size={14} />}
              </button>
            ))}
          </div>,
          document.body,
        )}
    </>
  );
}

import { useLayoutEffect, useRef, useState, type CSSProperties } from "react";
import { stretchToward } from "./effects";

export interface NavIndicatorProps {
  /** Changes whenever another item becomes active. */
  activeKey: string;
  /** Finds the active item inside the indicator's parent. */
  selector?: string;
  /** The glass look; a move then also stretches toward the motion. */
  glass?: boolean;
}

interface Placement {
  x: number;
  y: number;
  width: number;
  height: number;
}

/**
 * A highlight placed behind the active item of its parent group. The first placement is
 * instant; later ones animate (the style sheet eases position and size).
 */
export function NavIndicator({ activeKey, selector = ".nav-item.active", glass = false }: NavIndicatorProps) {
  const ref = useRef<HTMLDivElement>(null);
  const last = useRef<Placement | null>(null);
  const [style, setStyle] = useState<CSSProperties>({ opacity: 0 });

  useLayoutEffect(() => {
    const indicator = ref.current;
    const group = indicator?.parentElement;
    if (!indicator || !group) return;

    const place = () => {
      const item = group.querySelector<HTMLElement>(selector);
      if (!item) {
        setStyle((s) => ({ ...s, opacity: 0 }));
        return;
      }
      const next: Placement = { x: item.offsetLeft, y: item.offsetTop, width: item.offsetWidth, height: item.offsetHeight };
      const previous = last.current;
      last.current = next;
      if (previous && glass) stretchToward(indicator, next.x - previous.x, next.y - previous.y);
      setStyle({
        opacity: 1,
        width: next.width,
        height: next.height,
        transform: `translate(${next.x}px, ${next.y}px)`,
        transition: previous ? undefined : "none",
      });
    };

    place();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => place());
    observer.observe(group);
    return () => observer.disconnect();
  }, [activeKey, selector, glass]);

  return <div ref={ref} className={["nav-indicator", glass ? "is-glass" : ""].filter(Boolean).join(" ")} style={style} aria-hidden="true" />;
}

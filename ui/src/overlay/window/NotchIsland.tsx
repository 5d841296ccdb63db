import { useEffect, useRef, useState, type ReactNode, type Ref } from "react";
import type { VisualizerFrame } from "../visualizer/catalogue";
import { frameLoudness, type NotchStatusKind, type VisualizerLayout } from "./controller";
import { LogoMark, TranslateGlyph } from "./glyphs";


export const WING = { standard: 58, resting: 34, wide: 104, label: 124 } as const;
export const TAB_BASE = 190;
export const DEFAULT_ROW_HEIGHT = 32;
const BODY_FOLD_MS = 180;

/** The island's wing width and overall width for its inputs. */
export function islandGeometry(o: {
  layout: VisualizerLayout;
  visible: boolean;
  hasLabel: boolean;
  labelWing?: number;
  status: NotchStatusKind;
  bodyWidth: number | null;
}): { wing: number; width: number; rowHeight: number; housing: boolean } {
  const housing = o.layout.notchWidth > 0;
  const rowHeight = o.layout.barHeight || DEFAULT_ROW_HEIGHT;
  const wing = !o.visible
    ? WING.resting
    : o.hasLabel
      ? (o.labelWing ?? WING.label)
      : o.status === "pasted" || o.status === "no-audio"
        ? WING.wide
        : WING.standard;
  const row = housing ? o.layout.notchWidth + 2 * wing : Math.round((TAB_BASE + 2 * wing) / 2);
  return { wing, width: Math.max(row, o.bodyWidth ?? 0), rowHeight, housing };
}

/** One step of the seven-bar meter, every 100 ms: the newest value and the new ceiling. */
export function meterStep(peak: number, ceiling: number): { value: number; ceiling: number } {
  const next = Math.max(peak, 0.25, ceiling * 0.983);
  return { value: Math.min(1, Math.max(0, Math.max(0, peak - 0.06) / (next - 0.06))), ceiling: next };
}

export function NotchMeter({ frame }: { frame: VisualizerFrame | null }) {
  const peak = useRef(0);
  const ceiling = useRef(0.25);
  const [values, setValues] = useState<number[]>(() => new Array(7).fill(0));
  useEffect(() => {
    peak.current = Math.max(peak.current, frameLoudness(frame));
  }, [frame]);
  useEffect(() => {
    const t = setInterval(() => {
      const step = meterStep(peak.current, ceiling.current);
      peak.current = 0;
      ceiling.current = step.ceiling;
      setValues((v) => [...v.slice(1), step.value]);
    }, 100);
    return () => clearInterval(t);
  }, []);
  return (
    <svg className="notch-meter" width={30} height={16} viewBox="0 0 30 16" aria-hidden="true">
      {values.map((v, i) => {
        const h = 2.5 + v * 13.5;
        return <rect key={i} x={4.5 * i} y={(16 - h) / 2} width={2.5} height={h} rx={1.25} />;
      })}
    </svg>
  );
}

export function NotchStatus({ status, frame }: { status: NotchStatusKind; frame: VisualizerFrame | null }) {
  switch (status) {
    case "listening":
      return <NotchMeter frame={frame} />;
    case "working":
      return (
        <span className="notch-dots" role="status" aria-label="Cleaning up">
          {Array.from({ length: 7 }, (_, i) => (
            <i key={i} style={{ animationDelay: `${i * 90}ms` }} />
          ))}
        </span>
      );
    case "pasted":
      return (
        <span className="notch-pasted" role="status">
          <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
            <path d="M2 6.4 4.8 9 10 3.2" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
          </svg>
          Pasted
        </span>
      );
    case "copied":
      return (
        <span className="notch-pasted" role="status">
          Copied
        </span>
      );
    case "no-audio":
      return (
        <span className="notch-no-audio" role="status">
          No audio
        </span>
      );
    default:
      return null;
  }
}

export interface NotchIslandProps {
  layout: VisualizerLayout;
  visible: boolean;
  label?: ReactNode;
  labelWing?: number;
  status: NotchStatusKind;
  frame: VisualizerFrame | null;
  body?: ReactNode;
  bodyWidth?: number;
  onExpand?: () => void;
  rowRef?: Ref<HTMLDivElement & HTMLButtonElement>;
  islandRef?: Ref<HTMLDivElement>;
  translating?: boolean;
  resting?: boolean;
}

/** The black shape at the top centre that merges with the camera housing (a hanging tab without one). */
export function NotchIsland(props: NotchIslandProps) {
  const { layout, visible, label, status, frame, body, onExpand, translating = false, resting = false } = props;
  const hasBody = body !== undefined && body !== null && body !== false;
  const bodyWidth = hasBody ? (props.bodyWidth ?? 440) : null;
  const geo = islandGeometry({ layout, visible, hasLabel: label !== undefined && label !== null, labelWing: props.labelWing, status, bodyWidth });
  // While a body folds up the island keeps its wider width.
  const [heldWidth, setHeldWidth] = useState(0);
  const lastBodyWidth = useRef(0);
  useEffect(() => {
    if (hasBody) {
      lastBodyWidth.current = geo.width;
      setHeldWidth(0);
      return;
    }
    if (lastBodyWidth.current === 0) return;
    setHeldWidth(lastBodyWidth.current);
    lastBodyWidth.current = 0;
    const t = setTimeout(() => setHeldWidth(0), BODY_FOLD_MS);
    return () => clearTimeout(t);
  }, [hasBody, geo.width]);
  if (!visible && !resting) return null;
  const width = Math.max(geo.width, heldWidth);
  const rowContent = (
    <>
      <span className="notch-wing notch-wing--left" style={{ width: geo.wing }}>
        {visible ? (
          <>
            <LogoMark size={14} />
            {label !== undefined && label !== null && <span className="notch-label">{label}</span>}
          </>
        ) : (
          <LogoMark size={12} className="notch-logo--dim" />
        )}
      </span>
      {geo.housing && <span className="notch-housing" style={{ width: layout.notchWidth }} />}
      <span className="notch-wing notch-wing--right" style={{ width: geo.wing }}>
        {!visible ? (
          <span className="notch-rest-dots" aria-hidden="true">
            <i />
            <i />
            <i />
          </span>
        ) : onExpand && !status ? (
          <svg className="notch-chevron" width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
            <path d="M3 4.5 6 7.5 9 4.5" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" />
          </svg>
        ) : (
          <>
            {translating && status === "listening" && <TranslateGlyph />}
            <NotchStatus status={status} frame={frame} />
          </>
        )}
      </span>
    </>
  );
  const classes = ["notch-island", geo.housing ? "notch-island--housing" : "notch-island--tab", visible ? "" : "notch-island--resting", hasBody ? "notch-island--open" : ""]
    .filter(Boolean)
    .join(" ");
  return (
    <div className={classes} ref={props.islandRef} style={{ width }} data-notch-island data-status={status ?? ""}>
      {onExpand ? (
        <button type="button" className="notch-row" style={{ height: geo.rowHeight }} onClick={onExpand} aria-label="Show the answer" title="Show the answer" ref={props.rowRef}>
          {rowContent}
        </button>
      ) : (
        <div className="notch-row" style={{ height: geo.rowHeight }} ref={props.rowRef}>
          {rowContent}
        </div>
      )}
      {hasBody && <div className="notch-body">{body}</div>}
    </div>
  );
}

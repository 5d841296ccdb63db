// The four-stop quality slider: a radio group whose knob can be dragged (it stretches with the
// pointer's speed and settles on the chosen stop) or moved with the arrow keys.
import { useEffect, useRef, useState, type CSSProperties, type KeyboardEvent, type PointerEvent } from "react";
import { OfflineIcon } from "./art";
import { DEMO } from "./demo";
import { PIPELINES, type PipelineId } from "./pipelines";
import { DRAG_THRESHOLD_PX, knobStretch, nearestStop, sliderPosition, STOPS, STRETCH_RELAX_MS, stopAfterKey } from "./slider";

export interface QualitySliderProps {
  chosen: string;
  /** Options whose pack this computer cannot run. */
  locked: ReadonlySet<string>;
  disabled: boolean;
  labelledBy: string;
  onPick: (id: string) => void;
}

interface Drag {
  pointer: number;
  startX: number;
  lastX: number;
  lastAt: number;
  moving: boolean;
}

export function QualitySlider({ chosen, locked, disabled, labelledBy, onPick }: QualitySliderProps) {
  const index = Math.max(0, PIPELINES.findIndex((p) => p.id === chosen));
  const track = useRef<HTMLDivElement>(null);
  const stops = useRef<Array<HTMLButtonElement | null>>([]);
  const drag = useRef<Drag | null>(null);
  const relax = useRef<number | undefined>(undefined);
  const [knob, setKnob] = useState<number | null>(null);
  const [stretch, setStretch] = useState(0);
  const focusAfterKey = useRef(false);

  useEffect(() => {
    if (!focusAfterKey.current) return;
    focusAfterKey.current = false;
    stops.current[index]?.focus();
  }, [index]);
  useEffect(() => () => window.clearTimeout(relax.current), []);

  const positionAt = (x: number) => {
    const box = track.current?.getBoundingClientRect();
    return box ? sliderPosition(x, box.left, box.width) : index / (STOPS - 1);
  };
  const pickAt = (position: number) => {
    const next = PIPELINES[nearestStop(position)].id;
    if (next !== chosen) onPick(next);
  };

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (disabled || e.button !== 0) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    drag.current = { pointer: e.pointerId, startX: e.clientX, lastX: e.clientX, lastAt: e.timeStamp, moving: false };
    pickAt(positionAt(e.clientX));
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || d.pointer !== e.pointerId) return;
    if (!d.moving && Math.abs(e.clientX - d.startX) < DRAG_THRESHOLD_PX) return;
    d.moving = true;
    const elapsed = Math.max(1, e.timeStamp - d.lastAt);
    setStretch(knobStretch((e.clientX - d.lastX) / elapsed));
    d.lastX = e.clientX;
    d.lastAt = e.timeStamp;
    window.clearTimeout(relax.current);
    relax.current = window.setTimeout(() => setStretch(0), STRETCH_RELAX_MS);
    const position = positionAt(e.clientX);
    setKnob(position);
    pickAt(position);
  };
  const endDrag = (e: PointerEvent<HTMLDivElement>) => {
    if (drag.current?.pointer !== e.pointerId) return;
    drag.current = null;
    setKnob(null);
    setStretch(0);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (disabled) return;
    const next = stopAfterKey(e.key, index);
    if (next === null) return;
    e.preventDefault();
    focusAfterKey.current = true;
    if (next !== index) onPick(PIPELINES[next].id);
    else stops.current[index]?.focus();
  };

  const travel = knob ?? index / (STOPS - 1);
  const knobStyle = { "--knob-at": `${12.5 + travel * 75}%`, "--knob-stretch": String(1 + stretch) } as CSSProperties;
  return (
    <div
      ref={track}
      className={["zov-slider", disabled ? "is-disabled" : "", knob !== null ? "is-dragging" : ""].filter(Boolean).join(" ")}
      role="radiogroup"
      aria-labelledby={labelledBy}
      aria-disabled={disabled || undefined}
      style={knobStyle}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={endDrag}
      onPointerCancel={endDrag}
      onKeyDown={onKeyDown}
    >
      <div className="zov-slider__rail" aria-hidden="true">
        <div className="zov-slider__fill" />
        <div className="zov-slider__knob" />
      </div>
      {PIPELINES.map((p, i) => {
        const isLocked = locked.has(p.id);
        return (
          <button
            key={p.id}
            ref={(el) => void (stops.current[i] = el)}
            type="button"
            role="radio"
            aria-checked={i === index}
            tabIndex={i === index ? 0 : -1}
            disabled={disabled}
            className={["zov-stop", i === index ? "is-chosen" : "", i < index ? "is-passed" : "", isLocked ? "is-locked" : ""].filter(Boolean).join(" ")}
            data-option={p.id}
            onClick={(e) => {
              // A press already picked through the pointer; a keyboard's click picks here.
              if (e.detail === 0 && !disabled) onPick(p.id);
            }}
          >
            <span className="zov-stop__dot" aria-hidden="true">
              {isLocked && <OfflineIcon name="lock" size={11} />}
            </span>
            <span className="zov-stop__name">{p.name}</span>
            <span className="zov-stop__meaning">{isLocked ? "Needs more power" : DEMO[p.id as PipelineId].meaning}</span>
          </button>
        );
      })}
    </div>
  );
}

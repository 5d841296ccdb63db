// The "Active pill" card: one button per style with its still preview.
import { useState } from "react";
import { ActiveVisualizer, OriginalBars, type BarColors } from "./ActiveVisualizer";
import { VISUALIZER_STYLES, type VisualizerStyleId } from "./catalogue";
import { CAT_SKY } from "./renderers";

export interface PillLook {
  background: string;
  borderColor: string;
  borderWidth: number;
  opacity: number;
}

export interface VisualizerGalleryProps {
  selected: VisualizerStyleId;
  onSelect: (id: VisualizerStyleId) => Promise<void>;
  originalPill: PillLook;
  barColors: BarColors;
}

export function VisualizerGallery({ selected, onSelect, originalPill, barColors }: VisualizerGalleryProps) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const choose = async (id: VisualizerStyleId) => {
    if (id === selected || busy) return;
    setBusy(true);
    setError(null);
    try {
      await onSelect(id);
    } catch {
      setError("Could not save the visualizer. Please try again.");
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="viz-card" aria-labelledby="viz-gallery-title">
      <h3 id="viz-gallery-title" className="viz-card__title">
        Active pill
      </h3>
      <p className="viz-card__lead">Choose your look while speaking. Original supports themes; signature styles are ready to use.</p>
      <div className="viz-gallery" role="list" aria-busy={busy}>
        {VISUALIZER_STYLES.map((s) => {
          const isSelected = s.id === selected;
          const pill =
            s.id === "original"
              ? {
                  background: originalPill.background,
                  border: `${originalPill.borderWidth}px solid ${originalPill.borderColor}`,
                  opacity: originalPill.opacity,
                }
              : { background: s.id === "cat" ? CAT_SKY : "#000" };
          return (
            <div role="listitem" key={s.id}>
              <button
                type="button"
                className={["viz-gallery__item", isSelected ? "is-selected" : ""].join(" ")}
                aria-pressed={isSelected}
                disabled={busy}
                data-style-id={s.id}
                onClick={() => void choose(s.id)}
              >
                <span className="viz-pill viz-gallery__preview" style={{ width: 100, height: 30, ...pill }} data-still-preview={s.id}>
                  {s.id === "original" ? <OriginalBars frame={null} still {...barColors} /> : <ActiveVisualizer style={s.id} frame={null} still />}
                </span>
                <span className="viz-gallery__name">
                  {s.name}
                  {isSelected && <span className="viz-gallery__check" aria-hidden="true"> ✓</span>}
                </span>
                <span className="viz-gallery__description">{s.description}</span>
                <span className="viz-gallery__detail">{s.detail}</span>
              </button>
            </div>
          );
        })}
      </div>
      {error && (
        <p className="viz-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}

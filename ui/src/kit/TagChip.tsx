import type { CSSProperties } from "react";

/** A chosen tag; clicked, it opens a menu of colours and a way to remove it. */
export function TagChip(props: {
  tag: string;
  color: string | undefined;
  palette: readonly string[];
  menuOpen: boolean;
  onMenu: (open: boolean) => void;
  onColor: (color: string) => void;
  onRemove: () => void;
}) {
  const { tag, color, palette, menuOpen } = props;
  return (
    <span className="kit-tag-field__chip-wrap">
      <button
        type="button"
        className="kit-tag-chip"
        style={{ "--tag-color": color ?? palette[0] } as CSSProperties}
        aria-haspopup="menu"
        aria-expanded={menuOpen}
        onClick={() => props.onMenu(!menuOpen)}
      >
        {tag}
      </button>
      {menuOpen && (
        <div className="kit-tag-field__chip-menu" role="menu" aria-label={tag}>
          <div role="radiogroup" aria-label="Tag color" className="kit-tag-field__swatches">
            {palette.map((swatch) => (
              <button
                key={swatch}
                type="button"
                role="radio"
                aria-checked={(color ?? "").toLowerCase() === swatch.toLowerCase()}
                aria-label={swatch}
                className="kit-tag-field__swatch"
                style={{ background: swatch }}
                onClick={() => props.onColor(swatch)}
              />
            ))}
          </div>
          <p className="kit-tag-field__note">Color applies to this tag everywhere.</p>
          <button type="button" role="menuitem" className="kit-tag-field__remove" onClick={props.onRemove}>
            Remove tag
          </button>
        </div>
      )}
    </span>
  );
}

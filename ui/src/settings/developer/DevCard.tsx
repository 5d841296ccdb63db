import type { ReactNode } from "react";
import { SettingsIcon } from "../../kit";

/** One setting of the Developer section: a glyph, a title, its help, its control and what goes below. */
export function Card({ glyph, title, help, control, children }: { glyph: string; title: string; help: ReactNode; control?: ReactNode; children?: ReactNode }) {
  return (
    <section className="dev-card" aria-label={title}>
      <div className="dev-card__head">
        <span className="dev-card__glyph" aria-hidden="true">
          <SettingsIcon name={glyph} size={16} />
        </span>
        <div className="dev-card__text">
          <h3 className="dev-card__title">{title}</h3>
          <p className="dev-card__help">{help}</p>
        </div>
        {control && <div className="dev-card__control">{control}</div>}
      </div>
      {children}
    </section>
  );
}

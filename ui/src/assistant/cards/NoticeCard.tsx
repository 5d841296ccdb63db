import type { NoticeCard as Card } from "./read";
import { SymbolIcon } from "./SymbolIcon";

/** A notice: its title in bold and its body with the line breaks kept; errors red, warnings amber, the rest violet. */
export function NoticeCard({ card }: { card: Card }) {
  const tone = card.severity === "error" ? "error" : card.severity === "warning" ? "warning" : "info";
  return (
    <article className={`assistant-card notice-card notice-card--${tone}`} data-card="notice" data-severity={tone} role={tone === "info" ? "note" : "alert"}>
      <SymbolIcon name={tone} size={20} className="notice-card__icon" />
      <div>
        <div className="notice-card__title">{card.title}</div>
        <div className="notice-card__body">{card.body}</div>
      </div>
    </article>
  );
}

import { useId, useState } from "react";
import {
  asOfText,
  axisPrice,
  CARD_VIOLET,
  CHART,
  changeBadge,
  chartGeometry,
  financeChips,
  financeTitle,
  isIntraday,
  logoUrl,
  monogram,
  priceText,
  showsSymbol,
  timeLabel,
} from "./finance";
import type { FinanceChartCard as Card } from "./read";

function Logo({ card, title }: { card: Card; title: string }) {
  const url = logoUrl(card.logo_url);
  const [failed, setFailed] = useState(false);
  if (url && !failed) {
    return <img className="finance-card__logo" src={url} alt="" referrerPolicy="no-referrer" onError={() => setFailed(true)} data-logo="image" />;
  }
  return (
    <span className="finance-card__logo finance-card__logo--monogram" aria-hidden="true" data-logo="monogram">
      {monogram(card.symbol, title)}
    </span>
  );
}

/** Room right of the drawing for the price labels. */
const PRICE_GUTTER = 40;

function Chart({ card, title, colour, changeWords }: { card: Card; title: string; colour: string; changeWords: string }) {
  const fillId = useId();
  const label = `${title} ${card.range_label} price chart. ${changeWords}.`.replace(/\s+/g, " ");
  if (card.series.length === 0) {
    return (
      <div className="finance-card__empty" role="img" aria-label={label}>
        No series data
      </div>
    );
  }
  const g = chartGeometry(card.series);
  const intraday = isIntraday(card.range_label);
  return (
    <svg className="finance-card__chart" viewBox={`0 0 ${CHART.width + (g.prices.length ? PRICE_GUTTER : 0)} ${CHART.height}`} role="img" aria-label={label} data-finance-chart>
      <defs>
        <linearGradient id={fillId} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor={colour} stopOpacity="0.22" />
          <stop offset="0.7" stopColor={colour} stopOpacity="0.06" />
          <stop offset="1" stopColor={colour} stopOpacity="0" />
        </linearGradient>
      </defs>
      <line className="finance-card__guide" x1={CHART.left} x2={CHART.width - CHART.right} y1={g.guideY} y2={g.guideY} />
      {g.area && <path d={g.area} fill={`url(#${fillId})`} />}
      {g.line && <path d={g.line} fill="none" stroke={colour} strokeWidth="2.75" strokeLinecap="round" strokeLinejoin="round" />}
      {g.dot && (
        <>
          <circle cx={g.dot.x} cy={g.dot.y} r="5" fill={colour} opacity="0.18" />
          <circle cx={g.dot.x} cy={g.dot.y} r="2.75" fill={colour} stroke="#fff" strokeWidth="1.25" />
        </>
      )}
      {g.prices.map((p, i) => (
        <text key={i} className="finance-card__price-label" x={CHART.width + PRICE_GUTTER} y={p.y} dy={2.5} textAnchor="end">
          {axisPrice(p.value)}
        </text>
      ))}
      {g.times.map((t, i) => (
        <text key={i} className="finance-card__time-label" x={t.x} y={CHART.height - 9} textAnchor={t.anchor} data-time-label>
          {timeLabel(t.t, intraday)}
        </text>
      ))}
    </svg>
  );
}

/** A price chart: title, logo or monogram, the price with its change, chips, the chart and when it was taken. */
export function FinanceChartCard({ card }: { card: Card }) {
  const title = financeTitle(card);
  const badge = changeBadge(card.pct_change, card.range_label);
  const colour = card.pct_change === null ? CARD_VIOLET : badge.colour;
  return (
    <article className="assistant-card finance-card" data-card="finance_chart">
      <header className="finance-card__head">
        <Logo card={card} title={title} />
        <div className="finance-card__names">
          <div className="finance-card__title">{title}</div>
          {showsSymbol(card) && <div className="finance-card__symbol">{card.symbol}</div>}
        </div>
        <div className="finance-card__quote">
          <div className="finance-card__price">{priceText(card.last_price, card.currency)}</div>
          {badge.text && (
            <span className="finance-card__badge" style={{ color: badge.colour, background: `${badge.colour}14` }} aria-label={badge.label} data-change>
              {badge.text}
            </span>
          )}
        </div>
      </header>
      <div className="finance-card__chips">
        {financeChips(card).map((chip, i) => (
          <span key={i} className="card-chip">
            {chip}
          </span>
        ))}
      </div>
      <Chart card={card} title={title} colour={colour} changeWords={badge.label} />
      {(card.session_hint?.trim() || card.as_of_unix !== null) && (
        <footer className="finance-card__foot">
          {card.session_hint?.trim() && <span>{card.session_hint.trim()}</span>}
          {card.as_of_unix !== null && <span className="finance-card__as-of">{asOfText(card.as_of_unix)}</span>}
        </footer>
      )}
    </article>
  );
}

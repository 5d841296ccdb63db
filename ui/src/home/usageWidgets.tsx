// Home's widgets of where the words go: the categories, the top applications, the devices and the
// translations.
import { formatNumber } from "./format";
import { APRICOT, AppIcon, CORAL, Empty, Head, MINT, SKY, type HomeWidgetData } from "./widgetParts";

interface Tile { label: string; color: string; words: number }

function Mosaic({ tiles, total, vertical = false }: { tiles: Tile[]; total: number; vertical?: boolean }) {
  if (tiles.length === 0) return null;
  const [first, ...rest] = tiles;
  const restWords = rest.reduce((a, t) => a + t.words, 0);
  const share = first.words / (first.words + restWords);
  const pct = (first.words / total) * 100;
  return (
    <div className="mosaic" style={{ flexDirection: vertical ? "column" : "row" }}>
      <div
        className="mosaic__tile"
        style={{ flexGrow: share, background: first.color }}
        title={`${first.label}: ${formatNumber(first.words)} words`}
      >
        {pct >= 5 && <strong>{Math.round(pct)}%</strong>}
        {pct >= 9 && <span>{first.label}</span>}
      </div>
      {rest.length > 0 && (
        <div className="mosaic__rest" style={{ flexGrow: 1 - share, flexDirection: vertical ? "row" : "column" }}>
          <Mosaic tiles={rest} total={total} vertical={!vertical} />
        </div>
      )}
    </div>
  );
}

export function Categories({ metrics, ready }: HomeWidgetData) {
  const tiles = metrics.categories.filter((c) => c.words > 0).sort((a, b) => b.words - a.words);
  const total = tiles.reduce((a, t) => a + t.words, 0);
  return (
    <>
      <Head title="What you dictate" note={ready ? `${formatNumber(metrics.desktopWords)} words on desktop` : "—"} />
      {tiles.length > 0 ? (
        <div className="mosaic-frame">
          <Mosaic tiles={tiles} total={total} />
        </div>
      ) : (
        ready && <Empty>Dictate into a few apps to see your mix.</Empty>
      )}
    </>
  );
}

export function TopApps({ metrics, ready }: HomeWidgetData) {
  const apps = metrics.topApps;
  const podium = [apps[1], apps[0], apps[2]];
  return (
    <>
      <Head title="Top apps" note="30 days" />
      {apps.length === 0 ? (
        ready && <Empty>No desktop dictation yet.</Empty>
      ) : (
        <>
          <div className="podium">
            {podium.map((a, i) =>
              a ? (
                <div key={a.name} className={`podium__place${i === 1 ? " podium__place--first" : ""}`} title={`${formatNumber(a.words)} words`}>
                  <AppIcon name={a.name} size={i === 1 ? 40 : 30} />
                  <span className="podium__name">{a.name}</span>
                  <span className="podium__pct">{a.percent}%</span>
                </div>
              ) : (
                <div key={i} className="podium__place" />
              ),
            )}
          </div>
          <ol className="app-list" start={4}>
            {apps.slice(3).map((a) => (
              <li key={a.name}>
                <AppIcon name={a.name} size={20} />
                <span className="app-list__name">{a.name}</span>
                <span className="muted">{formatNumber(a.words)}</span>
              </li>
            ))}
          </ol>
        </>
      )}
    </>
  );
}

export function Devices({ metrics, ready }: HomeWidgetData) {
  const sum = metrics.desktopWords + metrics.mobileWords;
  const desk = sum > 0 ? metrics.desktopWords / sum : 0;
  const mob = sum > 0 ? metrics.mobileWords / sum : 0;
  const pct = (f: number) => (ready && sum > 0 ? `${Math.round(f * 100)}%` : "—");
  return (
    <>
      <Head title="Where you speak" />
      <div className="devices">
        <figure>
          <svg viewBox="0 0 60 44" className="device" aria-hidden>
            <rect x="8" y="4" width="44" height="30" rx="3" fill="rgba(255,255,255,0.06)" stroke="rgba(255,255,255,0.35)" />
            <rect x="10" y={6 + 26 * (1 - desk)} width="40" height={26 * desk} fill={SKY} opacity="0.85" />
            <rect x="2" y="36" width="56" height="4" rx="2" fill="rgba(255,255,255,0.35)" />
          </svg>
          <figcaption><strong>{pct(desk)}</strong><span className="muted small">Mac · {ready ? formatNumber(metrics.desktopWords) : "—"}</span></figcaption>
        </figure>
        <figure>
          <svg viewBox="0 0 30 44" className="device" aria-hidden>
            <rect x="5" y="2" width="20" height="40" rx="4" fill="rgba(255,255,255,0.06)" stroke="rgba(255,255,255,0.35)" />
            <rect x="7" y={5 + 34 * (1 - mob)} width="16" height={34 * mob} fill={CORAL} opacity="0.85" />
          </svg>
          <figcaption><strong>{pct(mob)}</strong><span className="muted small">Phone · {ready ? formatNumber(metrics.mobileWords) : "—"}</span></figcaption>
        </figure>
      </div>
    </>
  );
}

const LANGUAGES: Record<string, string> = {
  en: "English", es: "Spanish", fr: "French", de: "German", it: "Italian", pt: "Portuguese", nl: "Dutch", pl: "Polish",
  ru: "Russian", ja: "Japanese", ko: "Korean", zh: "Chinese", ar: "Arabic", hi: "Hindi", tr: "Turkish", vi: "Vietnamese",
};

export function Translations({ metrics, ready }: HomeWidgetData) {
  const list = metrics.translations ?? [];
  const total = list.reduce((a, t) => a + t.count, 0);
  const dots = [SKY, APRICOT, MINT, CORAL];
  return (
    <>
      <Head title="Translations" note="30 days" />
      <div className="big-figure" style={{ color: SKY }}>{ready ? formatNumber(total) : "—"}<span className="small muted"> {total === 1 ? "translation" : "translations"}</span></div>
      {list.length === 0 ? <Empty>Use your Translate key and your languages show up here.</Empty> : (
        <div className="chips">
          {list.slice(0, 4).map((t, i) => {
            const name = LANGUAGES[t.code] ?? t.code.toUpperCase();
            return <span key={t.code} className="chip" title={`${t.count} into ${name}`}><span className="widget-dot" style={{ background: dots[i] }} />{name} <strong>{t.count}</strong></span>;
          })}
        </div>
      )}
    </>
  );
}

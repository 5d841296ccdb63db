// Home: a greeting and the user's own grid of widgets, with an edit mode for removing, adding and
// reordering them. The choice is kept in web storage; the figures come from `useDodoMetrics`, which
// the frame keeps.
import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { bounce, squishOnPress } from "../kit";
import { listen } from "../bridge";
import { SETTING_CHANGED, parseSettingChange, settingsStore } from "../store/settingsStore";
import type { HostedPageProps } from "../pages/props";
import type { LocalNote } from "../notes/notes";
import type { DictionaryEntry } from "../dictionary/entries";
import { greeting, headerDate } from "./format";
import { computeHomeMetrics, type UsageAnalyticsDay } from "./metrics";
import { useHomeSources, type HomeMeeting } from "./sources";
import type { DodoMetrics } from "./useDodoMetrics";
import {
  HOME_WIDGETS,
  SIZE_LABELS,
  WIDGETS_KEY,
  moveWidget,
  readWidgetChoice,
  type HomeWidgetData,
  type HomeWidgetId,
} from "./widgets";
import "./home.css";

const NO_DAYS: UsageAnalyticsDay[] = [];
const NO_METRICS = computeHomeMetrics([], new Date(0));

function readChoice(): HomeWidgetId[] {
  try {
    return readWidgetChoice(window.localStorage.getItem(WIDGETS_KEY));
  } catch {
    return readWidgetChoice(null);
  }
}

function EditGlyph() {
  return (
    <svg viewBox="0 0 16 16" width="13" height="13" aria-hidden>
      {[1, 9].flatMap((x) => [1, 9].map((y) => <rect key={`${x}${y}`} x={x} y={y} width="6" height="6" rx="1.5" fill="currentColor" />))}
    </svg>
  );
}

type MeasurementSystem = HomeWidgetData["measurementSystem"];
const asSystem = (v: unknown): MeasurementSystem => (v === "metric" ? "metric" : "imperial");

function useMeasurementSystem(): MeasurementSystem {
  const [system, setSystem] = useState<MeasurementSystem>("imperial");
  useEffect(() => {
    let live = true;
    settingsStore()
      .get("measurementSystem")
      .then((v) => live && setSystem(asSystem(v)), () => {});
    const stop = listen(SETTING_CHANGED, (e) => {
      const change = parseSettingChange(e.payload);
      if (change?.key === "measurementSystem") setSystem(asSystem(change.value));
    });
    return () => {
      live = false;
      void stop.then((un) => un()).catch(() => {});
    };
  }, []);
  return system;
}

export interface HomePageProps extends Omit<HostedPageProps, "goToPage"> {
  /** The user's figures, which the frame keeps current whichever page is shown. */
  metrics: DodoMetrics;
  /** The window's notes, newest first, and its personal dictionary. */
  notes: readonly LocalNote[];
  dictionary: readonly DictionaryEntry[];
  onOpenNote: (note: LocalNote) => void;
  onOpenMeeting: (meeting: HomeMeeting) => void;
}

export function HomePage({ metrics: figures, shortName, onWindowDrag, notes, dictionary, onOpenNote, onOpenMeeting }: HomePageProps) {
  const { data, now, error, retry } = figures;
  const [choice, setChoice] = useState<HomeWidgetId[]>(readChoice);
  const [editing, setEditing] = useState(false);
  const [dragging, setDragging] = useState<HomeWidgetId | null>(null);
  const lastTarget = useRef<HomeWidgetId | null>(null);
  const { recent, meetings } = useHomeSources();
  const measurementSystem = useMeasurementSystem();

  useEffect(() => {
    try {
      window.localStorage.setItem(WIDGETS_KEY, JSON.stringify(choice));
    } catch {
      /* a refused write is ignored */
    }
  }, [choice]);

  // The header and the cards are drawn first; the widgets' contents follow in a background render,
  // so the window shows Home at once and stays responsive while the figures of 120 days are worked
  // out and laid out. The cards' entrance starts once their contents are there.
  const [contentsShown, setContentsShown] = useState(false);
  useEffect(() => setContentsShown(true), []);
  const metrics = useMemo(() => (contentsShown ? computeHomeMetrics(data?.days ?? [], now) : NO_METRICS), [contentsShown, data, now]);
  const widgetData: HomeWidgetData = {
    metrics,
    ready: Boolean(data?.through),
    now,
    history: data?.days ?? NO_DAYS,
    recent,
    meetings: meetings?.meetings,
    latestMeeting: meetings?.latest ?? undefined,
    notes,
    dictionary,
    measurementSystem,
    onOpenNote,
    onOpenMeeting,
  };
  const firstName = shortName && shortName !== "Signed in" ? shortName : undefined;
  const missing = HOME_WIDGETS.filter((w) => !choice.includes(w.id));

  const onPointerMove = (e: ReactPointerEvent) => {
    if (!dragging) return;
    const under = document.elementFromPoint(e.clientX, e.clientY)?.closest<HTMLElement>("[data-widget]");
    const target = (under?.dataset.widget ?? null) as HomeWidgetId | null;
    if (!target) return;
    if (target === dragging) {
      lastTarget.current = null;
      return;
    }
    if (target === lastTarget.current) return;
    lastTarget.current = target;
    setChoice((list) => moveWidget(list, dragging, target));
  };
  const endDrag = () => {
    setDragging(null);
    lastTarget.current = null;
  };

  return (
    <div className="home" data-page="home">
      <header className="home__header" onMouseDown={onWindowDrag}>
        <div>
          <div className="home__date">{headerDate(now)}</div>
          <h1 className="home__greeting">{greeting(now, firstName)}</h1>
        </div>
        <button
          type="button"
          className="home__edit"
          onMouseDown={(e) => e.stopPropagation()}
          onPointerDown={(e) => squishOnPress(e)}
          onClick={(e) => {
            setEditing((v) => !v);
            bounce(e.currentTarget, 0.05, "x");
          }}
        >
          {editing ? "Done" : (<><EditGlyph /> Edit widgets</>)}
        </button>
      </header>

      {error && (
        <div className="home__status" role="status">
          <span>{data ? "Cached data · Unable to refresh metrics" : "Metrics unavailable"}</span>
          <button type="button" className="link-button" onClick={retry}>Retry</button>
        </div>
      )}

      {choice.length === 0 && !editing && (
        <p className="home__empty">
          Your Home is empty. Choose <strong>Edit widgets</strong> to add some.
        </p>
      )}

      <div
        className={`home-grid${editing ? " home-grid--editing" : ""}${contentsShown ? "" : " home-grid--filling"}`}
        aria-busy={!widgetData.ready}
        onPointerMove={onPointerMove}
        onPointerUp={endDrag}
        onPointerCancel={endDrag}
      >
        {choice.map((id, index) => {
          const widget = HOME_WIDGETS.find((w) => w.id === id)!;
          return (
            <section
              key={id}
              data-widget={id}
              aria-label={widget.title}
              className={`widget widget--${widget.size}${dragging === id ? " widget--dragging" : ""}`}
              style={{ animationDelay: `${index * 45}ms` }}
              onPointerDown={(e) => {
                if (!editing || e.button !== 0 || (e.target as HTMLElement).closest(".widget__remove")) return;
                e.currentTarget.setPointerCapture?.(e.pointerId);
                setDragging(id);
              }}
            >
              {editing && (
                <button
                  type="button"
                  className="widget__remove"
                  aria-label={`Remove ${widget.title}`}
                  onClick={() => setChoice((list) => list.filter((w) => w !== id))}
                >
                  −
                </button>
              )}
              <div className="widget__body">{contentsShown && <widget.view {...widgetData} />}</div>
            </section>
          );
        })}
      </div>

      {editing && (
        <aside className="gallery" aria-label="Add widgets">
          <div className="gallery__head">
            <strong>Add widgets</strong>
            <span className="muted small">{missing.length > 0 ? "Drag widgets on Home to rearrange them." : "Every widget is on your Home."}</span>
          </div>
          <div className="gallery__items">
            {missing.map((w) => (
              <button key={w.id} type="button" className="gallery__item" onClick={() => setChoice((list) => [...list, w.id])}>
                <div className={`gallery__preview gallery__preview--${w.size}`} aria-hidden>
                  <div className={`widget widget--${w.size}`}><div className="widget__body"><w.view {...widgetData} /></div></div>
                </div>
                <span className="gallery__label">
                  {w.title} <span className="muted">{SIZE_LABELS[w.size]}</span> <span className="gallery__plus">+</span>
                </span>
              </button>
            ))}
          </div>
        </aside>
      )}
    </div>
  );
}

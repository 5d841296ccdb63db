// The widgets of Home. Each is a view of the one `HomeWidgetData` record; figures show "—" until
// the metrics cache exists, and every widget has one sentence for when it has nothing to show.
// The views live by theme in activityWidgets, TimeSavedWidget, usageWidgets and spotlightWidgets;
// this is their list.
import { memo, type ComponentType } from "react";
import { WeatherWidget } from "./WeatherWidget";
import { Hours, Pace, Today, Year } from "./activityWidgets";
import { TimeSaved } from "./TimeSavedWidget";
import { Categories, Devices, TopApps, Translations } from "./usageWidgets";
import { LatestNote, Recent, Spotlight, WordsLearned } from "./spotlightWidgets";
import type { HomeWidgetData } from "./widgetParts";

export { AppIcon, letterSize, type HomeWidgetData } from "./widgetParts";
export { meetingDuration, recentlyLearned, speakerInitials } from "./spotlightWidgets";

export type WidgetSize = "small" | "wide" | "tall";
export type HomeWidgetId =
  | "timeSaved" | "weather" | "hours" | "categories" | "topApps" | "today" | "spotlight"
  | "devices" | "year" | "recent" | "pace" | "latestNote" | "wordsLearned" | "translations";

function Weather(data: HomeWidgetData) {
  return <WeatherWidget measurementSystem={data.measurementSystem} now={data.now} />;
}

// Each view is a component of its own, so the hooks of one widget never mix with another's, and a
// widget draws again only when a field of the record changed (a new recent list redraws no chart).
export const HOME_WIDGETS: ReadonlyArray<{ id: HomeWidgetId; title: string; size: WidgetSize; view: ComponentType<HomeWidgetData> }> = [
  { id: "timeSaved", title: "Time saved", size: "wide", view: memo(TimeSaved) },
  { id: "weather", title: "Weather", size: "small", view: memo(Weather) },
  { id: "hours", title: "When you speak", size: "small", view: memo(Hours) },
  { id: "categories", title: "What you dictate", size: "wide", view: memo(Categories) },
  { id: "topApps", title: "Top apps", size: "tall", view: memo(TopApps) },
  { id: "today", title: "Today", size: "small", view: memo(Today) },
  { id: "spotlight", title: "Spotlight", size: "wide", view: memo(Spotlight) },
  { id: "devices", title: "Where you speak", size: "small", view: memo(Devices) },
  { id: "year", title: "Your year", size: "wide", view: memo(Year) },
  { id: "recent", title: "Recent dictations", size: "wide", view: memo(Recent) },
  { id: "pace", title: "Speaking pace", size: "small", view: memo(Pace) },
  { id: "latestNote", title: "Latest note", size: "small", view: memo(LatestNote) },
  { id: "wordsLearned", title: "Words learned", size: "small", view: memo(WordsLearned) },
  { id: "translations", title: "Translations", size: "small", view: memo(Translations) },
];

export const DEFAULT_HOME_WIDGETS: HomeWidgetId[] = HOME_WIDGETS.slice(0, 8).map((w) => w.id);
export const WIDGETS_KEY = "sorvane:home:widgets:v1";
export const SIZE_LABELS: Record<WidgetSize, string> = { small: "1×1", wide: "2×1", tall: "1×2" };

/** The stored choice: registry ids in order, later repeats dropped; the default eight when unreadable. */
export function readWidgetChoice(text: string | null): HomeWidgetId[] {
  try {
    const value: unknown = JSON.parse(text ?? "");
    if (!Array.isArray(value)) return [...DEFAULT_HOME_WIDGETS];
    const ids = new Set(HOME_WIDGETS.map((w) => w.id as string));
    const out: HomeWidgetId[] = [];
    for (const v of value) if (typeof v === "string" && ids.has(v) && !out.includes(v as HomeWidgetId)) out.push(v as HomeWidgetId);
    return out;
  } catch {
    return [...DEFAULT_HOME_WIDGETS];
  }
}

/** Moves the dragged id to the target's place in the list. */
export function moveWidget(list: HomeWidgetId[], dragged: HomeWidgetId, target: HomeWidgetId): HomeWidgetId[] {
  const at = list.indexOf(target);
  if (at < 0 || dragged === target) return list;
  const out = list.filter((id) => id !== dragged);
  out.splice(at, 0, dragged);
  return out;
}

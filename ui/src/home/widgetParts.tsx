// What every Home widget shares: the record each one views, its heading, its empty sentence, the
// palette and the application icon.
import { useEffect, useState, type ReactNode } from "react";
import { cachedAppIcon, loadAppIcon } from "./appIcons";
import type { RecentItem } from "../history/recent";
import type { HomeMetrics, UsageAnalyticsDay } from "./metrics";
import type { LocalNote } from "../notes/notes";
import type { DictionaryEntry } from "../dictionary/entries";
import type { HomeMeeting } from "./sources";

export interface HomeWidgetData {
  metrics: HomeMetrics;
  ready: boolean;
  now: Date;
  history: UsageAnalyticsDay[];
  recent?: RecentItem[];
  /** The meetings, none while not loaded, and the newest ready one in full. */
  meetings?: HomeMeeting[];
  latestMeeting?: HomeMeeting;
  /** The user's notes as the main window holds them, newest first. */
  notes: readonly LocalNote[];
  /** The personal dictionary as the main window holds it. */
  dictionary: readonly DictionaryEntry[];
  measurementSystem: "metric" | "imperial";
  /** Switches the main window to the Notes page with this note active. */
  onOpenNote: (note: LocalNote) => void;
  /** Switches the main window to the Meetings page with this meeting open. */
  onOpenMeeting: (meeting: HomeMeeting) => void;
}

export const LILAC = "#B59CFF";
export const MINT = "#7BE0B5";
export const APRICOT = "#FFB27A";
export const CORAL = "#FF8A8A";
export const SKY = "#7CC4FF";

export function Head({ title, note, dot }: { title: string; note?: ReactNode; dot?: string }) {
  return (
    <div className="widget-head">
      <span className="widget-title">
        {dot && <span className="widget-dot" style={{ background: dot }} />}
        {title}
      </span>
      {note !== undefined && <span className="widget-note">{note}</span>}
    </div>
  );
}

export function Empty({ children }: { children: ReactNode }) {
  return <p className="widget-empty">{children}</p>;
}

// A letter icon's size: one of the text's own sizes. Every size and weight a page shows for the
// first time costs the browser a new font instance in that frame, so the letters add none.
export function letterSize(iconSize: number): number {
  return iconSize >= 30 ? 13 : 11;
}

export function AppIcon({ name, size = 28 }: { name?: string | null; size?: number }) {
  const [picture, setPicture] = useState<string | null>(() => (name ? cachedAppIcon(name) : null));
  useEffect(() => {
    setPicture(name ? cachedAppIcon(name) : null);
    if (!name || cachedAppIcon(name)) return;
    let shown = true;
    void loadAppIcon(name).then((url) => {
      if (shown) setPicture(url);
    });
    return () => {
      shown = false;
    };
  }, [name]);
  if (picture) {
    return <img className="app-icon app-icon-picture" src={picture} width={size} height={size} alt="" aria-hidden />;
  }
  const letter = name ? name.trim().charAt(0).toUpperCase() : "—";
  return (
    <span className="app-icon" style={{ width: size, height: size, fontSize: letterSize(size) }} aria-hidden>
      {letter}
    </span>
  );
}

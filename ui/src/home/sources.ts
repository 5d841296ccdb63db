// The lists Home shows beside its figures: the recent dictations and the meetings. Each keeps its
// last answer for the page's lifetime, so Home shows the last known lists at once when it is shown
// again, and a failed call shows what was known before.
import { useEffect, useState } from "react";
import { invoke, listen } from "../bridge";
import { listenUntilStopped } from "../bridge/client";
import { isRecord } from "../bridge/protocol";
import { listRecent, type RecentItem } from "../history/recent";

/** A meeting as Home reads it; members it does not use are kept as they came. */
export interface HomeMeeting {
  id: string;
  createdAtMs: number;
  status?: string;
  title?: string | null;
  durationSeconds?: number | null;
  preview?: string | null;
  [other: string]: unknown;
}

export interface HomeMeetings {
  meetings: HomeMeeting[];
  /** The newest meeting whose status is "ready", fetched whole. */
  latest: HomeMeeting | null;
}

const isMeeting = (value: unknown): value is HomeMeeting =>
  isRecord(value) && typeof value.id === "string" && typeof value.createdAtMs === "number";

/** Where Home reads the meetings: the library's list and one meeting whole. Answers are read defensively. */
export interface MeetingSource {
  list: () => Promise<unknown>;
  get: (id: string) => Promise<unknown>;
}

const coreMeetings: MeetingSource = {
  list: () => invoke("meetings_list"),
  get: (id) => invoke("meeting_get", { id }),
};

/** The meeting list and its newest ready meeting; null when the list could not be had. */
export async function loadMeetings(source: MeetingSource = coreMeetings): Promise<HomeMeetings | null> {
  let answer: unknown;
  try {
    answer = await source.list();
  } catch {
    return null;
  }
  if (!Array.isArray(answer)) return null;
  const meetings = answer.filter(isMeeting);
  let newest: HomeMeeting | undefined;
  for (const m of meetings) if (m.status === "ready" && (!newest || m.createdAtMs > newest.createdAtMs)) newest = m;
  if (!newest) return { meetings, latest: null };
  const whole = await source.get(newest.id).catch(() => null);
  return { meetings, latest: isMeeting(whole) ? whole : null };
}

const byNewest = (items: RecentItem[]) => [...items].sort((a, b) => b.createdAtMs - a.createdAtMs);

// Lives as long as the page.
const known: { recent?: RecentItem[]; meetings?: HomeMeetings } = {};

/** The recent dictations (read once per showing) and the meetings (again on session and meeting changes). */
export function useHomeSources(): { recent?: RecentItem[]; meetings?: HomeMeetings } {
  const [recent, setRecent] = useState(known.recent);
  const [meetings, setMeetings] = useState(known.meetings);
  useEffect(() => {
    let live = true;
    listRecent().then(
      (items) => {
        if (Array.isArray(items)) known.recent = byNewest(items);
        if (live) setRecent(known.recent ?? []);
      },
      () => live && setRecent(known.recent ?? []),
    );
    const reloadMeetings = () =>
      void loadMeetings().then((pair) => {
        if (pair) known.meetings = pair;
        if (live) setMeetings(known.meetings ?? { meetings: [], latest: null });
      });
    reloadMeetings();
    const stops = (["account-session-changed", "meeting-updated"] as const).map((event) => listenUntilStopped(listen, event, reloadMeetings));
    return () => {
      live = false;
      stops.forEach((stop) => stop());
    };
  }, []);
  return { recent, meetings };
}

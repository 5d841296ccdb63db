// The account's usage dashboard: the main window shows the lifetime figures of the "day" view.
//
//   const dashboard = await fetchUsageDashboard("day", "Europe/Dublin");   // null on any failure
//   lifetimeFigures(dashboard);   // {wordsDictated, timeSavedHours} or null
import { useEffect, useState } from "react";
import { invoke as bridgeInvoke } from "../bridge";
import { isRecord } from "../bridge/protocol";
import { systemTimeZone } from "../dates/calendar";

export type DashboardInvoke = (cmd: "native_auth_account_operation", args: { operation: string; body: unknown }) => Promise<unknown>;

/** "get_usage_dashboard" for a range in a time zone; null (with a console warning) on any failure or an empty reply. */
export async function fetchUsageDashboard(range: string, timeZone: string, invoke: DashboardInvoke = bridgeInvoke): Promise<unknown> {
  try {
    const reply = await invoke("native_auth_account_operation", { operation: "get_usage_dashboard", body: { range, time_zone: timeZone } });
    if (reply === null || reply === undefined) throw new Error("empty reply");
    return reply;
  } catch {
    console.warn("fetchUsageDashboard failed", "Account unavailable");
    return null;
  }
}

export interface LifetimeFigures {
  wordsDictated: number;
  timeSavedHours: number;
}

const count = (v: unknown) => typeof v === "number" && Number.isFinite(v) && v >= 0;

/** The lifetime figures of a dashboard whose activity and timeline are both the "day" view; null otherwise. */
export function lifetimeFigures(dashboard: unknown): LifetimeFigures | null {
  if (!isRecord(dashboard)) return null;
  const { activity, timeline, lifetime } = dashboard;
  if (!isRecord(activity) || activity.range !== "day" || !isRecord(timeline) || timeline.range !== "day") return null;
  if (!isRecord(lifetime) || !count(lifetime.wordsDictated) || !count(lifetime.timeSavedHours)) return null;
  return { wordsDictated: lifetime.wordsDictated as number, timeSavedHours: lifetime.timeSavedHours as number };
}

/** The signed-in user's lifetime figures, asked for once per user; null until (and unless) they come. */
export function useLifetimeFigures(userId: string, invoke?: DashboardInvoke): LifetimeFigures | null {
  const [figures, setFigures] = useState<{ userId: string; figures: LifetimeFigures | null } | null>(null);
  useEffect(() => {
    let live = true;
    void fetchUsageDashboard("day", systemTimeZone(), invoke).then((dashboard) => live && setFigures({ userId, figures: lifetimeFigures(dashboard) }));
    return () => {
      live = false;
    };
  }, [userId, invoke]);
  return figures?.userId === userId ? figures.figures : null;
}

/** "12,340 words dictated · 8.5 hours saved" in the page's language. */
export function lifetimeText({ wordsDictated, timeSavedHours }: LifetimeFigures): string {
  const words = new Intl.NumberFormat().format(Math.round(wordsDictated));
  const hours = new Intl.NumberFormat(undefined, { maximumFractionDigits: 1 }).format(timeSavedHours);
  return `${words} ${Math.round(wordsDictated) === 1 ? "word" : "words"} dictated · ${hours} ${timeSavedHours === 1 ? "hour" : "hours"} saved`;
}

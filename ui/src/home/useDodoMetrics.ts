// The signed-in user's analytics, cached in web storage per user and time zone and kept current:
// re-read from the start of the 30-day window (or from where the cache ends, when that is earlier)
// at start, on a new local day, on focus, after each dictation and on request from the popover.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { emit, invoke, listen } from "../bridge";
import type { Session } from "../account/gate/account";
import { localMidnight, systemTimeZone } from "../dates/calendar";
import { windowState } from "../pages/windowState";
import {
  ANALYTICS_FETCH_DAYS,
  last30Days,
  localDateKey,
  readAnalyticsDay,
  readDodoMetricsCache,
  type DodoMetricsCache,
  type UsageAnalyticsDay,
} from "./metrics";

export const CURRENT_CACHE_KEY = "sorvane:dodo-home:current";
export const SNAPSHOT_UPDATED = "dodo-snapshot-updated";
export const SNAPSHOT_REFRESH = "dodo-snapshot-refresh";
const CLOCK_MS = 60_000;

export function cacheKey(userId: string, timeZone: string): string {
  return `sorvane:dodo-home:v1:${userId}:${timeZone}`;
}

function readStored(key: string): DodoMetricsCache | undefined {
  try {
    return readDodoMetricsCache(window.localStorage.getItem(key));
  } catch {
    return undefined;
  }
}

/** The cache the main window wrote last (the popover's view of the figures). */
export function readCurrentCache(): DodoMetricsCache | undefined {
  try {
    const key = window.localStorage.getItem(CURRENT_CACHE_KEY);
    return key ? readStored(key) : undefined;
  } catch {
    return undefined;
  }
}

export type AnalyticsFetcher = (start: Date, end: Date, timeZone: string) => Promise<UsageAnalyticsDay[]>;

export const fetchUsageAnalytics: AnalyticsFetcher = async (start, end, timeZone) => {
  const reply = (await invoke("native_auth_account_operation", {
    operation: "get_usage_analytics",
    body: { start_inclusive: start.toISOString(), end_exclusive: end.toISOString(), time_zone: timeZone },
  })) as { days?: unknown } | null;
  if (!reply || !Array.isArray(reply.days)) throw new Error("Missing usage analytics");
  return reply.days.map(readAnalyticsDay).filter((d): d is UsageAnalyticsDay => d !== undefined);
};

/** Reads [start, end) in windows of 120 local days, one after another. */
export async function fetchHistory(start: Date, end: Date, timeZone: string, fetcher: AnalyticsFetcher) {
  const days: UsageAnalyticsDay[] = [];
  for (let from = start; from < end; ) {
    const next = localMidnight(from, ANALYTICS_FETCH_DAYS);
    const to = next < end ? next : end;
    days.push(...(await fetcher(from, to, timeZone)));
    from = to;
  }
  return days;
}

export interface DodoMetrics {
  data: DodoMetricsCache | undefined;
  now: Date;
  error: boolean;
  retry: () => void;
}

/** The window's figures, which the frame keeps above the page switch. */
export const [DodoMetricsProvider, useWindowMetrics] = windowState<DodoMetrics>("Home");

export function useDodoMetrics(
  session: Session,
  refreshCounter: number,
  fetcher: AnalyticsFetcher = fetchUsageAnalytics,
): DodoMetrics {
  const [now, setNow] = useState(() => new Date());
  // The zone is looked up again whenever the clock moves (each minute and on focus), not on every render.
  const timeZone = useMemo(systemTimeZone, [now]);
  const key = cacheKey(session.user.id, timeZone);
  // The figures belong to one user and zone: another key starts from its own cache. What was read
  // from the cache is already stored: only fetched data is written back.
  const [held, setHeld] = useState(() => ({ key, data: readStored(key), fetched: false }));
  if (held.key !== key) setHeld({ key, data: readStored(key), fetched: false });
  const data = held.key === key ? held.data : undefined;
  const fetched = held.key === key && held.fetched;
  const [error, setError] = useState(false);
  const [retries, setRetries] = useState(0);
  const [focuses, setFocuses] = useState(0);
  const dataRef = useRef(data);
  dataRef.current = data;
  const run = useRef(0);

  useEffect(() => {
    if (!data?.through || !fetched) return;
    try {
      window.localStorage.setItem(key, JSON.stringify(data));
      window.localStorage.setItem(CURRENT_CACHE_KEY, key);
    } catch (err) {
      console.error("Could not persist Dodo metrics cache", err);
    }
    void emit(SNAPSHOT_UPDATED, null).catch(() => {});
  }, [data, fetched, key]);

  useEffect(() => {
    const tick = window.setInterval(() => setNow(new Date()), CLOCK_MS);
    const wake = () => {
      setNow(new Date());
      setFocuses((n) => n + 1);
    };
    window.addEventListener("focus", wake);
    let stop: (() => void) | undefined;
    let gone = false;
    void listen(SNAPSHOT_REFRESH, wake)
      .then((un) => (gone ? un() : (stop = un)))
      .catch(() => {});
    return () => {
      gone = true;
      window.clearInterval(tick);
      window.removeEventListener("focus", wake);
      stop?.();
    };
  }, []);

  const today = localDateKey(now);
  const createdAt = session.user.created_at;
  useEffect(() => {
    const mine = ++run.current;
    setError(false);
    const range = last30Days(new Date());
    const old = dataRef.current;
    let start: Date;
    if (old?.through) start = new Date(Math.min(range.start.getTime(), Date.parse(old.through)));
    else if (typeof createdAt === "string") start = new Date(createdAt);
    else start = range.start;
    start = localMidnight(start);
    if (Number.isNaN(start.getTime())) {
      setError(true);
      return;
    }
    fetchHistory(start, range.end, timeZone, fetcher).then(
      (days) => {
        if (mine !== run.current) return;
        const from = localDateKey(start);
        const kept = (dataRef.current?.days ?? []).filter((d) => d.localDate < from);
        const next = { days: [...kept, ...days], through: range.end.toISOString() };
        setHeld((prev) => (prev.key === key ? { key, data: next, fetched: true } : prev));
      },
      () => {
        if (mine === run.current) setError(true);
      },
    );
  }, [key, createdAt, today, timeZone, refreshCounter, retries, focuses, fetcher]);

  const retry = useCallback(() => setRetries((n) => n + 1), []);
  return { data, now, error, retry };
}

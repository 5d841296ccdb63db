// Texts Home's widgets share: numbers, dates, hours and the greeting.
const grouping = new Intl.NumberFormat("en-US");

export const formatNumber = (n: number) => grouping.format(n);

// Formatters are costly to make; Home formats hundreds of dates per render.
const SHORT_DATE = new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric" });
const WEEKDAY = new Intl.DateTimeFormat("en-US", { weekday: "long" });
const LONG_DATE = new Intl.DateTimeFormat("en-US", { month: "long", day: "numeric" });
const CLOCK = new Intl.DateTimeFormat("en-US", { hour: "numeric", minute: "2-digit" });

export function shortDate(date: Date): string {
  return SHORT_DATE.format(date);
}

export function headerDate(date: Date): string {
  return `${WEEKDAY.format(date)} · ${LONG_DATE.format(date)}`.toUpperCase();
}

export function greeting(now: Date, firstName?: string | null): string {
  const h = now.getHours();
  const base = h < 12 ? "Good morning" : h < 17 ? "Good afternoon" : "Good evening";
  return firstName ? `${base}, ${firstName}` : base;
}

export function hourLabel(h: number): string {
  const twelve = h % 12 === 0 ? 12 : h % 12;
  return `${twelve} ${h < 12 ? "AM" : "PM"}`;
}

export function hoursAndMinutes(minutes: number | undefined): string {
  if (minutes === undefined) return "—";
  return `${Math.floor(minutes / 60)}h ${minutes % 60}m`;
}

export function relativeDayTime(time: Date, now: Date): string {
  const a = new Date(time.getFullYear(), time.getMonth(), time.getDate());
  const b = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const days = Math.round((b.getTime() - a.getTime()) / 86_400_000);
  if (days <= 0) return CLOCK.format(time);
  if (days === 1) return "Yesterday";
  if (days < 7) return WEEKDAY.format(time);
  return shortDate(time);
}

export type Period = "Mornings" | "Afternoons" | "Evenings" | "Late nights";

export function periodOf(hour: number): Period {
  if (hour >= 5 && hour <= 11) return "Mornings";
  if (hour >= 12 && hour <= 16) return "Afternoons";
  if (hour >= 17 && hour <= 21) return "Evenings";
  return "Late nights";
}

/** The first busiest hour and the share of words its period carries, when there are words at all. */
export function peakOf(hourly: number[] | undefined): { hour: number; period: Period; share: number } | undefined {
  if (!hourly) return undefined;
  const total = hourly.reduce((a, b) => a + b, 0);
  if (total <= 0) return undefined;
  const hour = hourly.indexOf(Math.max(...hourly));
  const period = periodOf(hour);
  const inPeriod = hourly.reduce((sum, n, h) => (periodOf(h) === period ? sum + n : sum), 0);
  return { hour, period, share: Math.round((inPeriod / total) * 100) };
}

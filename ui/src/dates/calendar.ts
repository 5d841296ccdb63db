// Local calendar days as the pages count and name them: midnights, whole days between two times,
// the age groups of the date-grouped lists (notes, meetings), a short month-and-day, and the
// system's time zone.

/** Local midnight `offset` calendar days from the date's own day (DST-safe: built from calendar fields). */
export function localMidnight(date: Date, offset = 0): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + offset);
}

/** Whole calendar days from `then` to `now`, local midnights apart. */
export function daysBetween(then: Date, now: Date): number {
  return Math.round((localMidnight(now).getTime() - localMidnight(then).getTime()) / 86_400_000);
}

/** The group a date-grouped list puts a time in: by whole calendar days before today, then by month. */
export function ageGroupLabel(then: Date, now: Date, locale?: string): string {
  const days = daysBetween(then, now);
  if (days <= 0) return "Today";
  if (days === 1) return "Yesterday";
  if (days < 7) return "Previous 7 days";
  if (days < 30) return "Previous 30 days";
  return then.toLocaleDateString(locale, { month: "long", year: "numeric" });
}

/** "Dec 16" for an ISO time, or null when it is not a date. */
export function shortDate(iso: string | undefined, locale?: string): string | null {
  if (!iso) return null;
  const when = new Date(iso);
  if (Number.isNaN(when.getTime())) return null;
  return when.toLocaleDateString(locale, { month: "short", day: "numeric" });
}

/** The system's IANA time zone, "UTC" when it names none. */
export function systemTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "UTC";
  } catch {
    return "UTC";
  }
}

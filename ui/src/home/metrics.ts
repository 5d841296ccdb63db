// Home's figures: the per-day usage analytics the account service returns, turned into the
// 30-day record that Home and the menu-bar popover show. Every day boundary is a local one (the
// page's time zone), so a DST change never splits or merges a day.
import { localMidnight } from "../dates/calendar";

export interface UsageAnalyticsApp {
  app: string;
  words: number;
  durationMs: number;
  sessions: number;
  desktopWords: number;
  mobileWords: number;
  desktopSessions: number;
  macosWords?: number;
  windowsWords?: number;
}

export interface UsageAnalyticsDay {
  localDate: string;
  words: number;
  durationMs: number;
  sessions: number;
  apps: UsageAnalyticsApp[];
  hours?: number[];
  translations?: Record<string, number>;
}

export interface DodoMetricsCache {
  days: UsageAnalyticsDay[];
  through: string;
}

export type AppCategoryId =
  | "workMessages"
  | "aiPrompts"
  | "emails"
  | "webBrowsing"
  | "personalMessages"
  | "documents"
  | "otherTasks";

export const APP_CATEGORIES: ReadonlyArray<{ id: AppCategoryId; label: string; color: string }> = [
  { id: "workMessages", label: "Work messages", color: "#B59CFF" },
  { id: "aiPrompts", label: "AI prompts", color: "#7CC4FF" },
  { id: "emails", label: "Emails", color: "#FFB27A" },
  { id: "webBrowsing", label: "Web tasks", color: "#7BE0B5" },
  { id: "personalMessages", label: "Personal", color: "#FF8A8A" },
  { id: "documents", label: "Docs", color: "#F2D27C" },
  { id: "otherTasks", label: "Other", color: "#C9C3DA" },
];

export const APP_TAXONOMY: ReadonlyArray<{ id: string; category: AppCategoryId; aliases: readonly string[] }> = [
  {
    id: "ai-assistants",
    category: "aiPrompts",
    aliases: ["ChatGPT", "Claude", "Claude Desktop", "Google Gemini", "Gemini", "Perplexity", "Microsoft Copilot", "Copilot",
      "GitHub Copilot", "Poe", "Grok", "Mistral", "Le Chat", "DeepSeek", "Pi", "LM Studio", "Ollama", "Raycast AI", "Cursor",
      "Windsurf", "Bolt", "v0", "Synara", "Codex", "T3 Code", "T3 Code (Nightly)"],
  },
  {
    id: "email",
    category: "emails",
    aliases: ["Mail", "Apple Mail", "Gmail", "Microsoft Outlook", "Outlook", "Superhuman", "Spark", "Spark Desktop", "Airmail",
      "Missive", "HEY", "Thunderbird", "Canary Mail", "Canary", "eM Client", "Mailspring", "Shortwave", "Proton Mail"],
  },
  {
    id: "work-communication",
    category: "workMessages",
    aliases: ["Slack", "Microsoft Teams", "Teams", "Zoom", "Zoom Workplace", "Google Meet", "Cisco Webex", "Webex",
      "Amazon Chime", "Chime", "Twist", "Mattermost", "Workplace Chat"],
  },
  {
    id: "personal-communication",
    category: "personalMessages",
    aliases: ["Messages", "iMessage", "WhatsApp", "Telegram", "Signal", "Messenger", "Facebook Messenger", "Discord", "WeChat",
      "LINE", "Viber", "FaceTime"],
  },
  {
    id: "documents-writing",
    category: "documents",
    aliases: ["Microsoft Word", "Word", "Pages", "Google Docs", "Notion", "Obsidian", "Notes", "Apple Notes", "TextEdit", "Craft",
      "Bear", "Ulysses", "Scrivener", "Confluence", "Quip", "Roam Research", "Roam", "Logseq", "LibreOffice Writer",
      "OpenOffice Writer", "Dropbox Paper", "Coda", "Evernote"],
  },
  {
    id: "spreadsheets-data",
    category: "documents",
    aliases: ["Microsoft Excel", "Excel", "Apple Numbers", "Numbers", "Google Sheets", "LibreOffice Calc", "OpenOffice Calc",
      "Airtable", "Smartsheet"],
  },
  {
    id: "presentations",
    category: "documents",
    aliases: ["Microsoft PowerPoint", "PowerPoint", "Apple Keynote", "Keynote", "Google Slides", "LibreOffice Impress",
      "OpenOffice Impress"],
  },
  {
    id: "work-planning",
    category: "workMessages",
    aliases: ["Linear", "Jira", "Asana", "Basecamp", "ClickUp", "Monday", "monday.com", "Trello"],
  },
  {
    id: "personal-productivity",
    category: "otherTasks",
    aliases: ["Things", "Things 3", "Todoist", "Reminders", "Calendar", "Google Calendar", "Fantastical", "OmniFocus",
      "Microsoft To Do"],
  },
  {
    id: "creative-tools",
    category: "otherTasks",
    aliases: ["Adobe Photoshop", "Photoshop", "Adobe Illustrator", "Illustrator", "Adobe InDesign", "InDesign",
      "Adobe Premiere Pro", "Premiere Pro", "Adobe After Effects", "After Effects", "Final Cut Pro", "DaVinci Resolve", "Figma",
      "Sketch", "Canva", "Affinity Photo", "Affinity Designer", "Pixelmator Pro", "Logic Pro", "GarageBand", "Blender"],
  },
  {
    id: "web-browsers",
    category: "webBrowsing",
    aliases: ["Safari", "Safari Technology Preview", "Google Chrome", "Chrome", "Google Chrome Canary", "Chrome Canary",
      "Chromium", "Firefox", "Firefox Developer Edition", "Opera", "Opera GX", "Brave Browser", "Brave", "Microsoft Edge", "Edge",
      "Arc", "Vivaldi", "Orion", "DuckDuckGo", "Waterfox", "Zen", "Dia", "msedge"],
  },
];

export const TYPING_WPM = 40;
export const ANALYTICS_FETCH_DAYS = 120;
const DAY_MS = 86_400_000;

/** The key an application name is compared by: "Google Chrome.app" and "google  chrome" are the same app. */
export function normalizeAppName(name: string): string {
  return name
    .normalize("NFKC")
    .trim()
    .replace(/\.app$/i, "")
    .replace(/[’']/g, "")
    .replace(/&/g, " and ")
    .replace(/[^\p{L}\p{N}]+/gu, " ")
    .trim()
    .toLocaleLowerCase();
}

export function buildAliasMap(taxonomy: typeof APP_TAXONOMY): Map<string, AppCategoryId> {
  const map = new Map<string, AppCategoryId>();
  for (const group of taxonomy) {
    for (const alias of group.aliases) {
      const key = normalizeAppName(alias);
      if (map.has(key)) throw new Error("Duplicate app taxonomy alias: " + alias);
      map.set(key, group.category);
    }
  }
  return map;
}

const ALIASES = buildAliasMap(APP_TAXONOMY);
const OWN_APP_KEY = normalizeAppName("Sorvane");

export function classifyApp(name: string): AppCategoryId {
  return ALIASES.get(normalizeAppName(name)) ?? "otherTasks";
}

export function isOwnApp(name: string): boolean {
  return normalizeAppName(name) === OWN_APP_KEY;
}

export function timeSavedMinutes(words: number, durationMs: number): number {
  return Math.max(0, words / TYPING_WPM - durationMs / 60_000);
}

export function speakingPace(days: ReadonlyArray<Pick<UsageAnalyticsDay, "words" | "durationMs">>): number {
  let words = 0;
  let ms = 0;
  for (const d of days) {
    words += d.words;
    ms += Math.max(0, d.durationMs);
  }
  return ms === 0 ? 0 : Math.round(words / (ms / 60_000));
}

const pad2 = (n: number) => String(n).padStart(2, "0");

export function localDateKey(date: Date): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}


export function last30Days(now: Date): { start: Date; end: Date } {
  return { start: localMidnight(now, -29), end: localMidnight(now, 1) };
}

function dayNumber(localDate: string): number {
  const [y, m, d] = localDate.split("-").map(Number);
  return Math.round(Date.UTC(y, m - 1, d) / DAY_MS);
}

export function dayStreaks(days: ReadonlyArray<Pick<UsageAnalyticsDay, "localDate" | "words">>, now: Date) {
  const active = new Set<number>();
  for (const d of days) if (d.words > 0) active.add(dayNumber(d.localDate));
  const sorted = [...active].sort((a, b) => a - b);
  let longest = 0;
  let run = 0;
  for (let i = 0; i < sorted.length; i++) {
    run = i > 0 && sorted[i] === sorted[i - 1] + 1 ? run + 1 : 1;
    longest = Math.max(longest, run);
  }
  const today = dayNumber(localDateKey(now));
  let day = active.has(today) ? today : today - 1;
  let current = 0;
  while (active.has(day)) {
    current++;
    day--;
  }
  return { current, longest };
}

export interface HomeDay extends UsageAnalyticsDay {
  date: Date;
}

export interface TopApp {
  name: string;
  words: number;
  percent: number;
}

export interface HomeMetrics {
  days: HomeDay[];
  minutesSaved?: number;
  previousMinutesSaved?: number;
  hourly?: number[];
  translations?: Array<{ code: string; count: number }>;
  wpm: number;
  multiplier: number;
  categories: Array<{ id: AppCategoryId; label: string; color: string; words: number }>;
  desktopWords: number;
  mobileWords: number;
  topApps: TopApp[];
  streaks: { current: number; longest: number };
}

function windowDays(byDate: Map<string, UsageAnalyticsDay>, now: Date, from: number): HomeDay[] {
  const out: HomeDay[] = [];
  for (let i = 0; i < 30; i++) {
    const date = localMidnight(now, from + i);
    const key = localDateKey(date);
    const day = byDate.get(key) ?? { localDate: key, words: 0, durationMs: 0, sessions: 0, apps: [] };
    out.push({ ...day, date });
  }
  return out;
}

function savedOver(days: HomeDay[]): number | undefined {
  let words = 0;
  let ms = 0;
  for (const d of days) {
    words += d.words;
    ms += d.durationMs;
  }
  return ms > 0 ? Math.round(timeSavedMinutes(words, ms)) : undefined;
}

// Ties are broken by code units: the first locale-aware comparison in a page loads the browser's
// collation data, which would cost Home's first render more than all its figures together.
const ordinal = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

export function computeHomeMetrics(input: ReadonlyArray<UsageAnalyticsDay>, now: Date): HomeMetrics {
  const byDate = new Map<string, UsageAnalyticsDay>();
  for (const d of input) byDate.set(d.localDate, d);
  const days = windowDays(byDate, now, -29);
  const previous = windowDays(byDate, now, -59);

  let hourly: number[] | undefined;
  if (days.some((d) => d.hours)) {
    hourly = new Array<number>(24).fill(0);
    for (const d of days) d.hours?.forEach((n, h) => (hourly![h] += n));
  }

  let translations: HomeMetrics["translations"];
  if (days.some((d) => d.translations)) {
    const counts = new Map<string, number>();
    for (const d of days) for (const [code, n] of Object.entries(d.translations ?? {})) counts.set(code, (counts.get(code) ?? 0) + n);
    translations = [...counts]
      .map(([code, count]) => ({ code, count }))
      .sort((a, b) => b.count - a.count || ordinal(a.code, b.code));
  }

  // Names repeat across days: everything derived from a name is worked out once per computation.
  type NameFacts = { category: AppCategoryId; own: boolean; name: string; rankKey: string };
  const facts = new Map<string, NameFacts>();
  const factsOf = (app: string): NameFacts => {
    let f = facts.get(app);
    if (f === undefined) {
      const key = normalizeAppName(app);
      const name = app.trim();
      f = { category: ALIASES.get(key) ?? "otherTasks", own: key === OWN_APP_KEY, name, rankKey: name.toLowerCase() };
      facts.set(app, f);
    }
    return f;
  };
  const categoryWords = new Map<AppCategoryId, number>();
  let desktopWords = 0;
  let mobileWords = 0;
  let topTotal = 0;
  const ranking = new Map<string, { name: string; words: number }>();
  for (const d of days) {
    for (const a of d.apps) {
      const f = factsOf(a.app);
      desktopWords += a.desktopWords;
      categoryWords.set(f.category, (categoryWords.get(f.category) ?? 0) + a.desktopWords);
      mobileWords += a.mobileWords;
      const platformWords = a.macosWords ?? a.desktopWords;
      topTotal += platformWords;
      if (platformWords <= 0 || f.own) continue;
      const row = ranking.get(f.rankKey);
      if (row) row.words += platformWords;
      else ranking.set(f.rankKey, { name: f.name, words: platformWords });
    }
  }
  const topApps = [...ranking.values()]
    .sort((a, b) => b.words - a.words || ordinal(a.name.toLowerCase(), b.name.toLowerCase()) || ordinal(a.name, b.name))
    .slice(0, 8)
    .map((r) => ({ ...r, percent: Math.round((r.words / topTotal) * 100) }));

  const wpm = speakingPace(days);
  const today = localDateKey(now);
  return {
    days,
    minutesSaved: savedOver(days),
    previousMinutesSaved: savedOver(previous),
    hourly,
    translations,
    wpm,
    multiplier: wpm / TYPING_WPM,
    categories: APP_CATEGORIES.map((c) => ({ ...c, words: categoryWords.get(c.id) ?? 0 })),
    desktopWords,
    mobileWords,
    topApps,
    streaks: dayStreaks(
      input.filter((d) => d.localDate <= today),
      now,
    ),
  };
}

const finiteNonNegative = (v: unknown) => typeof v === "number" && Number.isFinite(v) && v >= 0;
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// These run over every stored app of 120 days inside Home's first render, mostly before the engine
// has compiled them: plain inline checks, no calls per field, nothing allocated.
// `x >= 0 && x < Infinity` holds for finite non-negative numbers only (NaN fails both).
function validApp(a: unknown): boolean {
  if (typeof a !== "object" || a === null) return false;
  const r = a as Record<string, unknown>;
  const w = r.words;
  const d = r.durationMs;
  const s = r.sessions;
  const dw = r.desktopWords;
  const mw = r.mobileWords;
  const ds = r.desktopSessions;
  return (
    typeof r.app === "string" &&
    typeof w === "number" && w >= 0 && w < Infinity &&
    typeof d === "number" && d >= 0 && d < Infinity &&
    typeof s === "number" && s >= 0 && s < Infinity &&
    typeof dw === "number" && dw >= 0 && dw < Infinity &&
    typeof mw === "number" && mw >= 0 && mw < Infinity &&
    typeof ds === "number" && ds >= 0 && ds < Infinity
  );
}

const LOCAL_DATE = /^\d{4}-\d{2}-\d{2}$/;

function validDay(d: unknown): boolean {
  if (!isRecord(d) || typeof d.localDate !== "string" || !LOCAL_DATE.test(d.localDate)) return false;
  if (!finiteNonNegative(d.words) || !finiteNonNegative(d.durationMs) || !finiteNonNegative(d.sessions)) return false;
  const apps = d.apps;
  if (!Array.isArray(apps)) return false;
  for (let i = 0; i < apps.length; i++) if (!validApp(apps[i])) return false;
  return true;
}

/** The stored cache, or nothing when the text is missing or not a complete cache. */
export function readDodoMetricsCache(text: string | null | undefined): DodoMetricsCache | undefined {
  if (text == null) return undefined;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!isRecord(value) || typeof value.through !== "string" || Number.isNaN(Date.parse(value.through))) return undefined;
  const days = value.days;
  if (!Array.isArray(days)) return undefined;
  for (let i = 0; i < days.length; i++) if (!validDay(days[i])) return undefined;
  return value as unknown as DodoMetricsCache;
}

/** Reads one analytics day as the service sends it (snake or camel case), filling what is missing. */
export function readAnalyticsDay(raw: unknown): UsageAnalyticsDay | undefined {
  if (!isRecord(raw)) return undefined;
  const num = (...keys: string[]) => {
    for (const k of keys) if (finiteNonNegative(raw[k])) return raw[k] as number;
    return 0;
  };
  const localDate = raw.localDate ?? raw.local_date;
  if (typeof localDate !== "string" || !/^\d{4}-\d{2}-\d{2}$/.test(localDate)) return undefined;
  const apps = (Array.isArray(raw.apps) ? raw.apps : []).filter(isRecord).map((a) => {
    const n = (...keys: string[]) => {
      for (const k of keys) if (finiteNonNegative(a[k])) return a[k] as number;
      return 0;
    };
    const app: UsageAnalyticsApp = {
      app: typeof a.app === "string" && a.app !== "" ? a.app : "Unknown App",
      words: n("words"),
      durationMs: n("durationMs", "duration_ms"),
      sessions: n("sessions"),
      desktopWords: n("desktopWords", "desktop_words"),
      mobileWords: n("mobileWords", "mobile_words"),
      desktopSessions: n("desktopSessions", "desktop_sessions"),
    };
    if ("macosWords" in a || "macos_words" in a) {
      app.macosWords = n("macosWords", "macos_words");
      app.windowsWords = n("windowsWords", "windows_words");
    }
    return app;
  });
  const day: UsageAnalyticsDay = {
    localDate,
    words: num("words"),
    durationMs: num("durationMs", "duration_ms"),
    sessions: num("sessions"),
    apps,
  };
  const hours = raw.hours;
  if (Array.isArray(hours) && hours.length === 24 && hours.every(finiteNonNegative)) day.hours = hours as number[];
  const tr = raw.translations;
  if (isRecord(tr)) day.translations = Object.fromEntries(Object.entries(tr).filter(([, v]) => finiteNonNegative(v))) as Record<string, number>;
  return day;
}

// Line icons drawn in the current text colour. Each set is a name → drawing table; an unknown
// name draws nothing. Icons are decoration: hidden from assistive technology, the control that
// holds one carries the name.
import type { ReactElement } from "react";

type Drawing = ReactElement;

interface LineIconProps {
  drawing: Drawing | undefined;
  size: number;
  strokeWidth: number;
  viewBox?: number;
  className?: string;
}

function LineIcon({ drawing, size, strokeWidth, viewBox = 24, className }: LineIconProps) {
  if (!drawing) return null;
  return (
    <svg
      className={className}
      width={size}
      height={size}
      viewBox={`0 0 ${viewBox} ${viewBox}`}
      fill="none"
      stroke="currentColor"
      strokeWidth={strokeWidth}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {drawing}
    </svg>
  );
}

const lookup = <T extends string>(table: Record<T, Drawing>, name: string): Drawing | undefined =>
  Object.prototype.hasOwnProperty.call(table, name) ? table[name as T] : undefined;

// ---------------------------------------------------------------------------
// The kit's icons (pages, hosted views)

const KIT_ICONS = {
  mic: (
    <>
      <rect x="9" y="3" width="6" height="11" rx="3" />
      <path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21M8.5 21h7" />
    </>
  ),
  plug: <path d="M9 3v5M15 3v5M6.5 8h11v3a5.5 5.5 0 0 1-11 0V8ZM12 16.5V21" />,
  memory: (
    <>
      <rect x="4" y="6" width="16" height="12" rx="2" />
      <path d="M8 6V3M12 6V3M16 6V3M8 21v-3M12 21v-3M16 21v-3M8.5 10h7v4h-7z" />
    </>
  ),
  storage: (
    <>
      <ellipse cx="12" cy="6" rx="7.5" ry="2.8" />
      <path d="M4.5 6v12c0 1.5 3.4 2.8 7.5 2.8s7.5-1.3 7.5-2.8V6M4.5 12c0 1.5 3.4 2.8 7.5 2.8s7.5-1.3 7.5-2.8" />
    </>
  ),
  speed: <path d="M4.2 17a8.5 8.5 0 1 1 15.6 0M12 13l4-4.5M12 13a1 1 0 1 0 0 .01" />,
  pencil: <path d="M15.5 4.5l4 4L8.5 19.5 4 20l.5-4.5 11-11ZM13.5 6.5l4 4" />,
  waveform: <path d="M3 12h2M7 8v8M11 5v14M15 9v6M19 11v2M21 12h0" />,
  compose: <path d="M11 4.5H6A2.5 2.5 0 0 0 3.5 7v11A2.5 2.5 0 0 0 6 20.5h11a2.5 2.5 0 0 0 2.5-2.5v-5M17.5 3.5l3 3L12 15l-3.5.5L9 12l8.5-8.5Z" />,
  plus: <path d="M12 5v14M5 12h14" />,
  search: (
    <>
      <circle cx="10.5" cy="10.5" r="6" />
      <path d="M15 15l5 5" />
    </>
  ),
  trash: <path d="M4.5 7h15M9.5 7V4.5h5V7M6.5 7l1 12.5h9l1-12.5M10 11v5M14 11v5" />,
  check: <path d="M5 12.5l4.5 4.5L19 7.5" />,
  info: (
    <>
      <circle cx="12" cy="12" r="8.5" />
      <path d="M12 11v5.5M12 7.8v.1" />
    </>
  ),
  arrow: <path d="M5 12h14M13 6l6 6-6 6" />,
  share: <path d="M12 14.5V3.5M8 7.5l4-4 4 4M8.5 10.5H6.5v10h11v-10h-2" />,
  undo: <path d="M9 7.5L4.5 12 9 16.5M5 12h9.5a5 5 0 0 1 0 10H12" />,
  sync: <path d="M19.5 8.5A8 8 0 0 0 5 7.5M4.5 4v4h4M4.5 15.5A8 8 0 0 0 19 16.5M19.5 20v-4h-4" />,
  close: <path d="M6 6l12 12M18 6L6 18" />,
  warn: <path d="M12 4l9 15.5H3L12 4ZM12 10v4.5M12 17.3v.1" />,
  book: <path d="M12 6.5C10 5 7 4.5 4 5v13c3-.5 6 0 8 1.5 2-1.5 5-2 8-1.5V5c-3-.5-6 0-8 1.5ZM12 6.5v13" />,
  cues: <path d="M4 6.5h2M9 6.5h11M4 12h2M9 12h11M4 17.5h2M9 17.5h7" />,
  note: <path d="M6 3.5h9l3.5 3.5v13.5H6V3.5ZM14.5 3.5V7.5h4M9 11.5h6M9 15h6" />,
  meeting: (
    <>
      <circle cx="8" cy="9" r="2.8" />
      <circle cx="16" cy="9" r="2.8" />
      <path d="M3 19c.6-2.8 2.6-4.5 5-4.5s4.4 1.7 5 4.5M11 19c.6-2.8 2.6-4.5 5-4.5s4.4 1.7 5 4.5" />
    </>
  ),
  voice: (
    <>
      <circle cx="10" cy="8.5" r="3.5" />
      <path d="M3.5 20c.8-3.6 3.3-5.8 6.5-5.8s5.7 2.2 6.5 5.8M17.5 6a4 4 0 0 1 0 5M20 4a7.5 7.5 0 0 1 0 9" />
    </>
  ),
} satisfies Record<string, Drawing>;

export type KitIconName = keyof typeof KIT_ICONS;

export function Icon({ name, size = 18, className }: { name: KitIconName | (string & {}); size?: number; className?: string }) {
  return <LineIcon drawing={lookup(KIT_ICONS, name)} size={size} strokeWidth={1.7} className={className} />;
}

/** Small filled glyphs: a four-point sparkle, a plus and a cross. */
export function Glyph({ name, size = 12 }: { name: "sparkle" | "plus" | "cross"; size?: number }) {
  const path =
    name === "sparkle"
      ? "M12 2c.8 5.2 2.8 7.2 10 10-7.2 2.8-9.2 4.8-10 10-.8-5.2-2.8-7.2-10-10 7.2-2.8 9.2-4.8 10-10Z"
      : name === "plus"
        ? "M10.5 3h3v7.5H21v3h-7.5V21h-3v-7.5H3v-3h7.5Z"
        : "M5.6 3.5 12 9.9l6.4-6.4 2.1 2.1-6.4 6.4 6.4 6.4-2.1 2.1-6.4-6.4-6.4 6.4-2.1-2.1 6.4-6.4-6.4-6.4Z";
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="currentColor" aria-hidden="true" focusable="false">
      <path d={path} />
    </svg>
  );
}

// ---------------------------------------------------------------------------
// The settings pages' icons

/** The outline of "bubble", which "personal" and "work" fill with dots and lines. */
const SPEECH_BUBBLE = "M5 5.5h14a1.5 1.5 0 0 1 1.5 1.5v8.5A1.5 1.5 0 0 1 19 17h-8l-4.5 3.5V17H5a1.5 1.5 0 0 1-1.5-1.5V7A1.5 1.5 0 0 1 5 5.5Z";

const SETTINGS_ICONS = {
  book: KIT_ICONS.book,
  person: (
    <>
      <circle cx="12" cy="8" r="3.8" />
      <path d="M4.5 20c.9-4 3.8-6.3 7.5-6.3s6.6 2.3 7.5 6.3" />
    </>
  ),
  sliders: <path d="M4 7h9M17 7h3M4 17h3M11 17h9M15 4.5v5M9 14.5v5" />,
  shield: <path d="M12 3.5l7 2.8v5.2c0 4.4-2.9 7.6-7 9-4.1-1.4-7-4.6-7-9V6.3l7-2.8Z" />,
  capsule: <rect x="3.5" y="8" width="17" height="8" rx="4" />,
  window: (
    <>
      <rect x="3.5" y="4.5" width="17" height="15" rx="2.5" />
      <path d="M3.5 9h17M6.5 6.8h.1M9 6.8h.1" />
    </>
  ),
  bars: <path d="M5 19v-5M9.7 19V9M14.3 19v-7M19 19V5" />,
  bubble: <path d={SPEECH_BUBBLE} />,
  moon: <path d="M19.5 14.5A8 8 0 0 1 9.5 4.5a8 8 0 1 0 10 10Z" />,
  contrast: (
    <>
      <circle cx="12" cy="12" r="8.5" />
      <path d="M12 3.5v17M12 7h4.5M12 10.5h6.3M12 14h6.3M12 17.5h4.5" />
    </>
  ),
  check: KIT_ICONS.check,
  coin: (
    <>
      <circle cx="12" cy="12" r="8.5" />
      <path d="M14.5 9.2c-.5-.9-1.5-1.4-2.6-1.4-1.5 0-2.6.8-2.6 2s1.1 1.7 2.6 2c1.6.3 2.7.9 2.7 2.2s-1.2 2.1-2.7 2.1c-1.2 0-2.2-.5-2.7-1.4M12 6v1.8M12 16.2V18" />
    </>
  ),
  dodo: (
    <>
      <path d="M7 18.5c-2-1.5-2.8-4-2-6.5 1-3.2 4-5 7.3-4.6L15 5l.5 3.3c2.5 1.4 3.8 4.2 3.2 7-.6 2.6-3 4.2-6 4.2H7Z" />
      <path d="M9 20.5v-2M13 20.5v-1M13.8 10.5h.1" />
    </>
  ),
  terminal: (
    <>
      <rect x="3.5" y="4.5" width="17" height="15" rx="2.5" />
      <path d="M7.5 9.5l3 2.5-3 2.5M12.5 15h4" />
    </>
  ),
  bolt: <path d="M13 3L5.5 13.5h6L10.5 21 18.5 10h-6L13 3Z" />,
  pause: <path d="M9 6v12M15 6v12" />,
  undo: KIT_ICONS.undo,
  refresh: <path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3M19.5 4.5v4h-4" />,
  trash: KIT_ICONS.trash,
  pencil: KIT_ICONS.pencil,
  plus: KIT_ICONS.plus,
  personal: (
    <>
      <path d={SPEECH_BUBBLE} />
      <path d="M8.5 11.3h.1M12 11.3h.1M15.5 11.3h.1" />
    </>
  ),
  work: (
    <>
      <path d={SPEECH_BUBBLE} />
      <path d="M7.5 9.5h9M7.5 13h6" />
    </>
  ),
  email: (
    <>
      <rect x="3.5" y="5.5" width="17" height="13" rx="2" />
      <path d="M4 7l8 6 8-6" />
    </>
  ),
  other: <path d="M8 8.5a3.5 3.5 0 1 0 0 7c3 0 5-7 8-7a3.5 3.5 0 1 1 0 7c-3 0-5-7-8-7Z" />,
  autoCleanup: (
    <>
      <path d="M4 20L15 9M13 7l4 4" />
      <path d="M18.5 3v3M17 4.5h3M20.5 10v2M19.5 11h2M9 3.5v2M8 4.5h2" />
    </>
  ),
} satisfies Record<string, Drawing>;

export type SettingsIconName = keyof typeof SETTINGS_ICONS;

/** The 24 × 24 icons of the settings pages (stroke 1.7, round caps). */
export function SettingsIcon({ name, size = 24, className }: { name: SettingsIconName | (string & {}); size?: number; className?: string }) {
  return <LineIcon drawing={lookup(SETTINGS_ICONS, name)} size={size} strokeWidth={1.7} className={className} />;
}

// ---------------------------------------------------------------------------
// The main window's page entries (20 × 20, stroke 1.5)

const NAV_ICONS = {
  home: <path d="M4 11l8-6.5 8 6.5M6 9.5V19.5h4.5v-5h3v5H18V9.5" />,
  dictionary: KIT_ICONS.book,
  snippets: <path d="M4 6.5l1.5 1.5L8 5.5M4 12l1.5 1.5L8 11M4 17.5l1.5 1.5L8 16.5M11 7h9M11 12.5h9M11 18h6" />,
  notes: (
    <>
      <path d="M11 4.5H6A2 2 0 0 0 4 6.5v11A2 2 0 0 0 6 19.5h11a2 2 0 0 0 2-2v-5" />
      <path d="M17.5 3.5l3 3L12 15l-3.5.5L9 12l8.5-8.5Z" />
    </>
  ),
  meetings: (
    <>
      <path d="M3.5 5h10a1.5 1.5 0 0 1 1.5 1.5v5a1.5 1.5 0 0 1-1.5 1.5H8l-3 2.5V13H3.5A1.5 1.5 0 0 1 2 11.5v-5A1.5 1.5 0 0 1 3.5 5Z" />
      <path d="M17.5 9h3A1.5 1.5 0 0 1 22 10.5v5a1.5 1.5 0 0 1-1.5 1.5H19v2.5L16 17h-5.5A1.5 1.5 0 0 1 9 15.5V15" />
    </>
  ),
  style: KIT_ICONS.voice,
  offline: KIT_ICONS.plug,
} satisfies Record<string, Drawing>;

export function NavIcon({ name, size = 20 }: { name: keyof typeof NAV_ICONS; size?: number }) {
  return <LineIcon drawing={NAV_ICONS[name]} size={size} strokeWidth={1.5} />;
}

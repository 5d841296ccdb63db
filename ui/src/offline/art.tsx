// The Zoviririz page's small drawings: line icons in the kit's manner and the three illustrated
// steps of the lead.
import type { ReactNode } from "react";

const LINE: Record<string, ReactNode> = {
  lock: <path d="M7 11V8a5 5 0 0 1 10 0v3M5.5 11h13v9.5h-13V11ZM12 14.5v2.5" />,
  download: <path d="M12 4v11M7 10.5l5 5 5-5M5 19.5h14" />,
  trash: <path d="M4.5 7h15M9.5 7V4.5h5V7M6.5 7l1 12.5h9l1-12.5M10 11v5M14 11v5" />,
  check: <path d="M5 12.5l4.5 4.5L19 7.5" />,
  info: (
    <>
      <circle cx="12" cy="12" r="8.5" />
      <path d="M12 11v5.5M12 7.8v.1" />
    </>
  ),
  voice: <path d="M4 12h1.5M8 8.5v7M12 5v14M16 8.5v7M19.5 12H20" />,
  plane: <path d="M21 15.5v-2l-7.5-4.5V4.2a1.5 1.5 0 0 0-3 0V9L3 13.5v2l7.5-2.2V18l-2 1.5v1.5l3.5-1 3.5 1v-1.5l-2-1.5v-4.7l7.5 2.2Z" />,
  laptop: <path d="M5 6.5h14v9.5H5V6.5ZM2.5 18.5h19" />,
  cloud: <path d="M7 18.5a4.5 4.5 0 0 1-.6-9 6 6 0 0 1 11.4 1.6A3.8 3.8 0 0 1 17.5 18.5H7ZM12 10v6M9.5 13.5l2.5 2.5 2.5-2.5" />,
  wifiOff: <path d="M3 8.5a14 14 0 0 1 5.2-2.8M12 5.2a14 14 0 0 1 9 3.3M6 12a9 9 0 0 1 3.4-2M14.6 10.2A9 9 0 0 1 18 12M9 15.3a4.5 4.5 0 0 1 6 0M12 19v.1M4 4l16 16" />,
};

export type OfflineIconName = keyof typeof LINE;

export function OfflineIcon({ name, size = 16, className }: { name: OfflineIconName; size?: number; className?: string }) {
  return (
    <svg
      className={["zov-icon", className ?? ""].filter(Boolean).join(" ")}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.7}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {LINE[name]}
    </svg>
  );
}

/** A step of the lead: a tile with its drawing, a title and a caption. */
function StepArt({ kind }: { kind: "download" | "lives" | "talk" }) {
  return (
    <svg className={`zov-step__art is-${kind}`} width="64" height="64" viewBox="0 0 64 64" aria-hidden="true" focusable="false">
      <rect x="2" y="2" width="60" height="60" rx="18" className="zov-step__tile" />
      {kind === "download" && (
        <g fill="none" stroke="currentColor" strokeWidth="2.4" strokeLinecap="round" strokeLinejoin="round">
          <path d="M20 40a8 8 0 0 1-1-15.9A11 11 0 0 1 40 21.5 7 7 0 0 1 44 40" />
          <path d="M32 28v16M26 38l6 6 6-6" />
        </g>
      )}
      {kind === "lives" && (
        <g fill="none" stroke="currentColor" strokeWidth="2.4" strokeLinecap="round" strokeLinejoin="round">
          <path d="M17 20h30v19H17zM12 45h40" />
          <circle cx="32" cy="29.5" r="4.5" fill="currentColor" stroke="none" className="zov-step__chip" />
        </g>
      )}
      {kind === "talk" && (
        <g fill="none" stroke="currentColor" strokeWidth="2.4" strokeLinecap="round" strokeLinejoin="round">
          <path d="M19 32h2M25 26v12M31 20v24M37 26v12M43 30v4" />
          <path d="M14 14l36 36" className="zov-step__slash" />
        </g>
      )}
    </svg>
  );
}

const STEPS = [
  { kind: "download", title: "Download it once", caption: "While you’re online" },
  { kind: "lives", title: "", caption: "Always ready" },
  { kind: "talk", title: "Talk anywhere", caption: "No internet needed" },
] as const;

function DashedArrow() {
  return (
    <svg className="zov-steps__arrow" width="56" height="14" viewBox="0 0 56 14" aria-hidden="true" focusable="false">
      <path d="M2 7h46" fill="none" stroke="currentColor" strokeWidth="1.8" strokeDasharray="4 4" strokeLinecap="round" />
      <path d="M46 2.5l5.5 4.5-5.5 4.5" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

/** "Download it once" → "It lives on your Mac" → "Talk anywhere". */
export function LeadSteps({ yourMac }: { yourMac: string }) {
  return (
    <ol className="zov-steps">
      {STEPS.map((step, i) => (
        <li key={step.kind} className="zov-steps__item">
          {i > 0 && <DashedArrow />}
          <div className="zov-step">
            <StepArt kind={step.kind} />
            <strong>{step.kind === "lives" ? `It lives on ${yourMac}` : step.title}</strong>
            <span>{step.caption}</span>
          </div>
        </li>
      ))}
    </ol>
  );
}

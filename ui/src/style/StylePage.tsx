// The Style page: a tone for each kind of application, how much cleanup may tidy, and spoken
// lists. Everything it shows comes from the main window's style state; every choice is written
// at once.
import { useRef, type KeyboardEvent, type ReactNode } from "react";
import { KIT_PALETTE, PageHeader } from "../kit";
import { CleanupPanel } from "./CleanupPanel";
import { SECTIONS, tabAfterKey } from "./preferences";
import { TonePanel } from "./TonePanel";
import type { StyleState } from "./useStyle";
import "./style.css";

export { EDITS } from "./CleanupPanel";

const SECTION_ICONS: Record<string, ReactNode> = {
  personal: <path d="M5 6.5h14v9H10l-4 3v-3H5Z" />,
  work: <path d="M4 8h16v11H4ZM9 8V5.5h6V8" />,
  email: <path d="M4 6.5h16v11H4ZM4.5 7l7.5 6 7.5-6" />,
  other: <path d="M6 3.5h9l3.5 3.5v13.5H6ZM9 11h6M9 14.5h6" />,
  autoCleanup: <path d="M5 19l9-9M14 4l1.2 2.8L18 8l-2.8 1.2L14 12l-1.2-2.8L10 8l2.8-1.2Z" />,
};

function LineIcon({ children, size = 16 }: { children: ReactNode; size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {children}
    </svg>
  );
}

export function StylePage(props: StyleState) {
  const { section, onSection } = props;
  const tabs = useRef(new Map<string, HTMLButtonElement>());

  const onTabKey = (e: KeyboardEvent<HTMLButtonElement>) => {
    const next = tabAfterKey(section, e.key);
    if (!next) return;
    e.preventDefault();
    onSection(next);
    tabs.current.get(next)?.focus();
  };

  return (
    <div className="style-page" data-page="style">
      <div className="style-page__scroll">
        <PageHeader title="Style" icon="voice" hue={KIT_PALETTE.sky} />
        <div className="style-tabs" role="tablist" aria-label="Dictation style areas">
          {SECTIONS.map(({ id, label }) => (
            <button
              key={id}
              ref={(el) => void (el ? tabs.current.set(id, el) : tabs.current.delete(id))}
              type="button"
              role="tab"
              id={`style-tab-${id}`}
              aria-selected={section === id}
              aria-controls="style-panel"
              tabIndex={section === id ? 0 : -1}
              className={["style-tab", section === id ? "is-selected" : ""].filter(Boolean).join(" ")}
              onClick={() => onSection(id)}
              onKeyDown={onTabKey}
            >
              <LineIcon size={15}>{SECTION_ICONS[id]}</LineIcon>
              <span>{label}</span>
            </button>
          ))}
        </div>
        <div className="style-panel" role="tabpanel" id="style-panel" aria-labelledby={`style-tab-${section}`}>
          {section === "autoCleanup" ? <CleanupPanel {...props} /> : <TonePanel {...props} category={section} />}
        </div>
      </div>
    </div>
  );
}

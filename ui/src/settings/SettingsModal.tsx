// Settings, drawn over the main window while a section is open: the rail (identity, search, the
// grouped sections, About at the foot) and the open section's header and body.
import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { Icon } from "../kit";
import { Avatar } from "../account/Avatar";
import type { AccountIdentity } from "../account/identity";
import { SETTINGS_GROUPS, sectionInfo, type SettingsSectionId } from "./sections";
import { desktopWords } from "../platform/desktopWords";
import "./settings.css";

const TOP_DRAG_STRIP_PX = 40;

export type AttentionFlags = ReadonlySet<SettingsSectionId>;

/** The rail's groups after the search: each keeps its sections whose label and keywords hold the text. */
export function filterRail(search: string, isDeveloper: boolean): Array<{ label: string; sections: SettingsSectionId[] }> {
  const needle = search.trim().toLowerCase();
  return SETTINGS_GROUPS.map((group) => ({
    label: group.label,
    sections: group.sections.filter((id) => {
      if (id === "developer" && !isDeveloper) return false;
      if (!needle) return true;
      const info = sectionInfo(id);
      return `${info.label} ${info.keywords}`.toLowerCase().includes(needle);
    }),
  })).filter((group) => group.sections.length > 0);
}

/** Command+F, or Control+F elsewhere. */
const isFindShortcut = (e: KeyboardEvent) => e.key.toLowerCase() === "f" && (e.metaKey || e.ctrlKey) && !e.altKey;

export interface SettingsModalProps {
  section: SettingsSectionId;
  onSelect: (id: SettingsSectionId) => void;
  onClose: () => void;
  /** False while a hotkey is being captured. */
  escapeMayClose: boolean;
  onWindowDrag: (e: MouseEvent<HTMLElement>) => void;
  identity: AccountIdentity;
  onAvatarError: (url: string) => void;
  isDeveloper: boolean;
  attention: AttentionFlags;
  version: string;
  /** A line above the body, for a write the store refused. */
  notice?: ReactNode;
  children?: ReactNode;
}

function SectionIcon({ id }: { id: SettingsSectionId }) {
  const drawings: Record<SettingsSectionId, ReactNode> = {
    details: (
      <>
        <circle cx="12" cy="8" r="3.8" />
        <path d="M4.5 20c.9-4 3.8-6.3 7.5-6.3s6.6 2.3 7.5 6.3" />
      </>
    ),
    general: <path d="M4 7h9M17 7h3M4 17h3M11 17h9M15 4.5v5M9 14.5v5" />,
    shortcuts: (
      <>
        <rect x="2.5" y="6" width="19" height="12" rx="2.5" />
        <path d="M6 10h.1M9.5 10h.1M13 10h.1M16.5 10h1M7.5 14h9" />
      </>
    ),
    appearance: (
      <>
        <circle cx="12" cy="12" r="8.5" />
        <path d="M12 3.5v17a8.5 8.5 0 0 0 0-17Z" fill="currentColor" stroke="none" />
      </>
    ),
    privacy: <path d="M12 3.5l7 2.8v5.2c0 4.4-2.9 7.6-7 9-4.1-1.4-7-4.6-7-9V6.3l7-2.8Z" />,
    system: (
      <>
        <rect x="3" y="4.5" width="18" height="12" rx="2" />
        <path d="M9 20h6M12 16.5V20" />
      </>
    ),
    developer: <path d="M8 8l-4 4 4 4M16 8l4 4-4 4M13.5 5.5l-3 13" />,
    about: (
      <>
        <circle cx="12" cy="12" r="8.5" />
        <path d="M12 11v5.5M12 7.8v.1" />
      </>
    ),
  };
  return (
    <svg width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.7" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" focusable="false">
      {drawings[id]}
    </svg>
  );
}

export function SettingsModal({
  section,
  onSelect,
  onClose,
  escapeMayClose,
  onWindowDrag,
  identity,
  onAvatarError,
  isDeveloper,
  attention,
  version,
  notice,
  children,
}: SettingsModalProps) {
  const [search, setSearch] = useState("");
  const dialog = useRef<HTMLDivElement>(null);
  const searchField = useRef<HTMLInputElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const groups = filterRail(search, isDeveloper);
  const info = sectionInfo(section);

  useEffect(() => {
    dialog.current?.focus();
  }, []);

  // A new section starts at its top.
  useLayoutEffect(() => {
    body.current?.scrollTo?.({ top: 0 });
    if (body.current) body.current.scrollTop = 0;
  }, [section]);

  const state = useRef({ search, escapeMayClose, onClose });
  state.current = { search, escapeMayClose, onClose };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        if (!state.current.escapeMayClose) return;
        e.preventDefault();
        if (state.current.search !== "") setSearch("");
        else state.current.onClose();
      } else if (isFindShortcut(e)) {
        e.preventDefault();
        searchField.current?.focus();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const entry = (id: SettingsSectionId, extra?: ReactNode) => {
    const label = sectionInfo(id).label;
    return (
      <button
        key={id}
        type="button"
        className={["settings-rail__item", section === id ? "is-current" : ""].filter(Boolean).join(" ")}
        aria-current={section === id ? "page" : undefined}
        data-section-id={id}
        onClick={() => onSelect(id)}
      >
        <SectionIcon id={id} />
        <span className="settings-rail__label">{label}</span>
        {attention.has(id) && <span className="attention-dot" role="img" aria-label="Needs attention" />}
        {extra}
      </button>
    );
  };

  return (
    <div
      className="settings-backdrop"
      onMouseDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.clientY - e.currentTarget.getBoundingClientRect().top < TOP_DRAG_STRIP_PX) onWindowDrag(e);
        else onClose();
      }}
    >
      <div ref={dialog} className="settings-dialog" role="dialog" aria-modal="true" aria-label="Settings" tabIndex={-1} data-section={section}>
        <aside className="settings-rail">
          <button type="button" className="settings-rail__identity" onClick={() => onSelect("details")}>
            <Avatar identity={identity} size={40} onAvatarError={onAvatarError} />
            <span className="settings-rail__who">
              <span className="settings-rail__name">{identity.name}</span>
              {identity.email && <span className="settings-rail__email">{identity.email}</span>}
            </span>
          </button>
          <div className="settings-rail__search">
            <Icon name="search" size={14} />
            <input
              ref={searchField}
              type="search"
              placeholder="Search settings"
              aria-label="Search settings"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              onKeyDown={(e) => {
                if (e.key !== "Enter") return;
                e.preventDefault();
                const first = groups[0]?.sections[0];
                if (first) {
                  onSelect(first);
                  setSearch("");
                }
              }}
            />
            {search === "" && (
              <kbd className="settings-rail__hint" aria-hidden="true">
                {desktopWords().shortcut("F")}
              </kbd>
            )}
          </div>
          <nav className="settings-rail__list" aria-label="Settings sections">
            {groups.map((group) => (
              <div key={group.label} className="settings-rail__group" role="group" aria-label={group.label}>
                <div className="settings-rail__heading">{group.label}</div>
                {group.sections.map((id) => entry(id))}
              </div>
            ))}
            {groups.length === 0 && <p className="settings-rail__empty">{`No settings match “${search}”.`}</p>}
          </nav>
          <div className="settings-rail__foot">
            {entry("about")}
            <div className="settings-rail__version">{`Version ${version}`}</div>
          </div>
        </aside>
        <div className="settings-pane">
          <header className="settings-pane__header">
            <div>
              <h2 className="settings-pane__title">{info.label}</h2>
              <p className="settings-pane__description">{info.description}</p>
            </div>
            <button type="button" className="icon-button" aria-label="Close settings" title="Close (Esc)" onClick={onClose}>
              <Icon name="close" size={16} />
            </button>
          </header>
          {notice}
          <div ref={body} className="settings-pane__body" data-settings-body="">
            {children}
          </div>
        </div>
      </div>
    </div>
  );
}

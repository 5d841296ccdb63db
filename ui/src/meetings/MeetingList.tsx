// The list column of the Meetings page: the header with the count and the start entries, search,
// the tag filter and the meetings grouped by date, each row with its tags, time and preview.
import { useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { FilterMenu, Icon, KIT_PALETTE, PageTitle, type FilterOption } from "../kit";
import { filterRows, groupRows, importProgressLabel, importProgressShare, rowTimeLabel, rowTitle, tagsInUse, type ImportProgress } from "./library";
import { clockTime } from "./meetingText";
import { IMPORT_MENU, type Purpose } from "./meetingMode";
import type { MeetingRow } from "./types";

export const SIGN_IN_FIRST = "Sign in to use Meetings";

export interface MeetingListProps {
  rows: MeetingRow[];
  selectedId: string | null;
  signedIn: boolean;
  tagColor: (tag: string) => string;
  onSelect: (id: string) => void;
  onDelete: (row: MeetingRow) => void;
  onDrag: (event: MouseEvent<HTMLElement>) => void;
  /** Opens the meeting mode dialog for a new meeting; absent while nobody is signed in. */
  onStart?: (purpose: Purpose) => void;
  /** The running import's progress, when the importer reported any. */
  progress?: ImportProgress | null;
  now?: () => Date;
}

const isBusy = (row: MeetingRow) => row.status === "recording" || row.status === "transcribing";

function RowLine({ row, now, tagColor, progress }: { row: MeetingRow; now: Date; tagColor: (tag: string) => string; progress: ImportProgress | null }) {
  if (row.status === "recording") {
    return (
      <span className="meetings-row__line is-live">
        <span className="meetings-pulse" aria-hidden="true" />
        Live
      </span>
    );
  }
  if (row.status === "transcribing") {
    return (
      <span className="meetings-row__line">
        <Icon name="waveform" size={13} />
        {importProgressLabel(progress)}
      </span>
    );
  }
  const tags = row.tags.join(", ");
  const preview = row.preview || (row.status === "failed" ? "Couldn’t transcribe" : "No speech found");
  return (
    <span className="meetings-row__line">
      {row.tags.length > 0 && (
        <span className="meetings-row__dots" title={tags} aria-label={`Tags: ${tags}`} role="img">
          {row.tags.slice(0, 4).map((tag) => (
            <span key={tag} className="kit-dot" style={{ background: tagColor(tag) }} />
          ))}
        </span>
      )}
      <span className="meetings-row__time">{rowTimeLabel(row.createdAtMs, now)}</span>
      <span className="meetings-row__preview">{preview}</span>
    </span>
  );
}

function ProgressBar({ progress }: { progress: ImportProgress | null }) {
  const share = importProgressShare(progress);
  return (
    <span
      className={["meetings-progress", share === null ? "is-indeterminate" : ""].filter(Boolean).join(" ")}
      role="progressbar"
      aria-label="Transcribing"
      aria-valuenow={share === null ? undefined : Math.round(share * 100)}
    >
      <span style={share === null ? undefined : { width: `${share * 100}%` }} />
    </span>
  );
}

/** The "Import or transcribe" button and its menu of the other ways to start a meeting. */
function ImportMenu({ onStart }: { onStart?: (purpose: Purpose) => void }) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    menu.current?.querySelector<HTMLElement>("[role=menuitem]")?.focus();
    const onDown = (e: PointerEvent) => {
      const target = e.target as Node;
      if (!menu.current?.contains(target) && !button.current?.contains(target)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      setOpen(false);
      button.current?.focus();
    };
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("keydown", onKey);
    };
  }, [open]);
  const move = (delta: number) => {
    const items = [...(menu.current?.querySelectorAll<HTMLElement>("[role=menuitem]") ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    items[(at + delta + items.length) % items.length]?.focus();
  };
  return (
    <span className="meetings-import" title={onStart ? undefined : SIGN_IN_FIRST}>
      <button
        ref={button}
        type="button"
        className="meetings-icon-button"
        aria-label="Import or transcribe"
        title={onStart ? "Import or transcribe" : undefined}
        aria-haspopup="menu"
        aria-expanded={open}
        disabled={!onStart}
        onClick={() => setOpen(!open)}
      >
        <Icon name="plus" size={16} />
      </button>
      {open && onStart && (
        <div
          ref={menu}
          className="meetings-import__menu"
          role="menu"
          aria-label="Import or transcribe"
          onKeyDown={(e) => {
            if (e.key === "ArrowDown" || e.key === "ArrowUp") {
              e.preventDefault();
              move(e.key === "ArrowDown" ? 1 : -1);
            }
          }}
        >
          {IMPORT_MENU.map((item) => (
            <button
              key={item.purpose}
              type="button"
              role="menuitem"
              className="meetings-import__item"
              onClick={() => {
                setOpen(false);
                onStart(item.purpose);
              }}
            >
              <Icon name={item.purpose === "computer" ? "waveform" : item.purpose === "link" ? "share" : "plus"} size={15} />
              <span>
                <span className="meetings-import__label">{item.label}</span>
                <span className="meetings-import__detail">{item.detail}</span>
              </span>
            </button>
          ))}
        </div>
      )}
    </span>
  );
}

export function MeetingList({ rows, selectedId, signedIn, tagColor, onSelect, onDelete, onDrag, onStart, progress = null, now: clock }: MeetingListProps) {
  const [query, setQuery] = useState("");
  const [tag, setTag] = useState<string | null>(null);
  const inUse = useMemo(() => tagsInUse(rows), [rows]);
  // A filter whose tag left every meeting resets to all tags.
  useEffect(() => {
    if (tag !== null && !inUse.some((t) => t.name === tag)) setTag(null);
  }, [tag, inUse]);

  const now = (clock ?? (() => new Date()))();
  const visible = filterRows(rows, query, tag);
  const groups = groupRows(visible, now);
  const options: FilterOption[] = [
    { value: "", label: "All tags", count: rows.length },
    ...inUse.map((t) => ({ value: t.name, label: t.name, count: t.count, color: tagColor(t.name) })),
  ];

  return (
    <aside className="meetings-list" aria-label="Meetings list">
      <div className="meetings-list__head" onMouseDown={onDrag}>
        <PageTitle title="Meetings" count={rows.length} icon="meeting" hue={KIT_PALETTE.sky} />
        <div className="meetings-list__actions" onMouseDown={(e) => e.stopPropagation()}>
          <span className="meetings-list__start" title={signedIn ? undefined : SIGN_IN_FIRST}>
            <button type="button" className="kit-button is-primary meetings-start" disabled={!onStart} onClick={() => onStart?.("start")}>
              <Icon name="mic" size={15} />
              Start meeting
            </button>
          </span>
          <ImportMenu onStart={onStart} />
        </div>
      </div>
      <div className="meetings-list__tools">
        <label className="meetings-search">
          <Icon name="search" size={14} />
          <input type="search" placeholder="Search" aria-label="Search meetings" value={query} onChange={(e) => setQuery(e.target.value)} />
        </label>
        {(inUse.length > 0 || tag !== null) && (
          <FilterMenu value={tag ?? ""} options={options} onChange={(value) => setTag(value === "" ? null : value)} />
        )}
      </div>
      <div className="meetings-list__rows">
        {visible.length === 0 && (
          <p className="meetings-list__empty">
            {rows.length > 0 ? "No meetings match." : signedIn ? "No meetings yet." : "Sign in to see your meetings."}
          </p>
        )}
        {groups.map((group) => (
          <section key={group.label} className="meetings-group" aria-label={group.label}>
            <h3 className="meetings-group__label">{group.label}</h3>
            {group.rows.map((row) => {
              const open = row.id === selectedId;
              const title = rowTitle(row);
              return (
                <div
                  key={row.id}
                  role="button"
                  tabIndex={0}
                  className={["meetings-row", open ? "is-selected" : ""].filter(Boolean).join(" ")}
                  aria-current={open ? "true" : undefined}
                  data-meeting-id={row.id}
                  onClick={() => onSelect(row.id)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter" && e.target === e.currentTarget) onSelect(row.id);
                  }}
                >
                  <span className="meetings-row__top">
                    <span className="meetings-row__title">{title}</span>
                    {row.durationSeconds != null && <span className="meetings-row__duration">{clockTime(row.durationSeconds)}</span>}
                    {!isBusy(row) && (
                      <button
                        type="button"
                        className="meetings-row__delete"
                        aria-label={`Delete ${title}`}
                        title="Delete"
                        onClick={(e) => {
                          e.stopPropagation();
                          onDelete(row);
                        }}
                      >
                        <Icon name="trash" size={13} />
                      </button>
                    )}
                  </span>
                  <RowLine row={row} now={now} tagColor={tagColor} progress={progress?.meetingId === row.id ? progress : null} />
                  {row.status === "transcribing" && <ProgressBar progress={progress?.meetingId === row.id ? progress : null} />}
                </div>
              );
            })}
          </section>
        ))}
      </div>
    </aside>
  );
}

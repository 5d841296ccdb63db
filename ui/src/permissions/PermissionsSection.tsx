// The Permissions part of Settings' "Permissions & System": every row the core reports, with its
// state and a button for the next step.
import { SettingsSection } from "../kit";
import type { PermissionRow } from "./rows";
import { CHECKING, groupRows, rowButton, rowGlyph, rowGuidance, rowPurpose, rowTitle, sectionSubtitle, statusWord, type Glyph } from "./section";
import type { PermissionWatch } from "./usePermissionWatcher";
import "./section.css";

export function PermissionsSection({ watch }: { watch: PermissionWatch }) {
  const { rows } = watch;
  if (rows === null) {
    return (
      <SettingsSection title="Permissions" subtitle={CHECKING}>
        <div className="perm-row is-placeholder" aria-hidden="true" />
      </SettingsSection>
    );
  }
  return (
    <SettingsSection title="Permissions" subtitle={sectionSubtitle(rows)}>
      {watch.notice && (
        <p className="perm-notice" role="alert">
          {watch.notice}
        </p>
      )}
      {groupRows(rows).map((group) => (
        <div key={group.label ?? "rows"} className="perm-group" role="group" aria-label={group.label ?? undefined}>
          {group.label && <div className="perm-group__label">{group.label}</div>}
          {group.rows.map((row) => (
            <Row key={row.id} row={row} pending={watch.pendingId} advance={watch.advance} />
          ))}
        </div>
      ))}
    </SettingsSection>
  );
}

function Row({ row, pending, advance }: { row: PermissionRow; pending: string | null; advance: (id: string) => Promise<void> }) {
  const title = rowTitle(row);
  const guidance = rowGuidance(row);
  const button = rowButton(row.status);
  const primary = row.required || row.status === "relaunchRequired";
  return (
    <div className={["perm-row", row.status === "unavailable" ? "is-unavailable" : ""].filter(Boolean).join(" ")} data-permission={row.id}>
      <RowGlyph glyph={rowGlyph(row)} />
      <div className="perm-row__text">
        <div className="perm-row__title">{title}</div>
        <div className="perm-row__purpose">{rowPurpose(row)}</div>
        {guidance && <div className={`perm-row__guidance is-${guidance.tone}`}>{guidance.text}</div>}
      </div>
      {button ? (
        <button
          type="button"
          className={["kit-button", primary ? "is-primary" : "is-secondary"].join(" ")}
          aria-label={`${button.replace(/…$/, "")} ${title}`}
          disabled={pending !== null}
          onClick={() => void advance(row.id)}
        >
          {pending === row.id ? "Waiting…" : button}
        </button>
      ) : (
        <span className={`perm-row__status is-${row.status}`}>{statusWord(row.status)}</span>
      )}
    </div>
  );
}

function RowGlyph({ glyph }: { glyph: Glyph }) {
  return (
    <svg className={`perm-glyph is-${glyph}`} width="20" height="20" viewBox="0 0 20 20" aria-hidden="true" focusable="false">
      {glyph === "check" && (
        <>
          <circle cx="10" cy="10" r="9" fill="currentColor" />
          <path d="M6 10.4l2.7 2.7L14.2 7.4" fill="none" stroke="#fff" strokeWidth="1.9" strokeLinecap="round" strokeLinejoin="round" />
        </>
      )}
      {glyph === "relaunch" && (
        <>
          <path d="M15.5 10a5.5 5.5 0 1 1-1.7-4" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" />
          <path d="M14.6 2.8v3.6H11" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
        </>
      )}
      {glyph === "circle" && <circle cx="10" cy="10" r="8.2" fill="none" stroke="currentColor" strokeWidth="1.6" />}
      {glyph === "alert" && (
        <>
          <circle cx="10" cy="10" r="9" fill="currentColor" />
          <path d="M10 5.4v5.6" stroke="#fff" strokeWidth="2" strokeLinecap="round" />
          <circle cx="10" cy="14.2" r="1.15" fill="#fff" />
        </>
      )}
    </svg>
  );
}

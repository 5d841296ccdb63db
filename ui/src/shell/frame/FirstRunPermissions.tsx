// The first-run permission screen: it replaces the whole main window while a required permission
// is missing, until the user moves on. The permission guide of its own window does the asking.
import type { MouseEvent } from "react";
import { keyCaps } from "../../settings/shortcuts/hotkeys";
import type { PermissionsState } from "../../settings/usePermissions";

const STATUS: Record<string, string> = { granted: "Allowed", denied: "Not allowed", notDetermined: "Not asked yet" };

export function FirstRunPermissions({
  permissions,
  hotkey,
  onDismiss,
  onWindowDrag,
}: {
  permissions: PermissionsState;
  hotkey: string;
  onDismiss: () => void;
  onWindowDrag: (e: MouseEvent<HTMLElement>) => void;
}) {
  const list = permissions.list ?? [];
  return (
    <div className="first-run" data-first-run="">
      <div className="first-run__drag" onMouseDown={(e) => e.button === 0 && onWindowDrag(e)} />
      <div className="first-run__card">
        <h1 className="first-run__title">Let Sorvane hear you and type for you</h1>
        <p className="first-run__lead">
          Hold{" "}
          {keyCaps(hotkey).map((cap, i) => (
            <kbd key={i} className="first-run__cap">
              {cap}
            </kbd>
          ))}{" "}
          and speak. Sorvane needs a few permissions before that works.
        </p>
        <ul className="first-run__list">
          {list.map((p) => (
            <li key={p.id} className="first-run__row">
              <div>
                <div className="first-run__name">{p.label}</div>
                <div className="first-run__status">{STATUS[p.status] ?? p.status}</div>
              </div>
              {p.status !== "granted" && p.status !== "unavailable" && (
                <button type="button" className="kit-button is-primary" disabled={permissions.pendingId === p.id} onClick={() => void permissions.advance(p.id)}>
                  Allow…
                </button>
              )}
            </li>
          ))}
        </ul>
        <button type="button" className="kit-button" onClick={onDismiss}>
          Not now
        </button>
      </div>
    </div>
  );
}

// The main window's update controls: the checking mark on the account button, the sidebar's
// install button and the account menu's item.
import { useEffect, useState } from "react";
import { checkForUpdates, installUpdate, useUpdateCheck, type ReadyUpdate } from "./updates";
import "./updater.css";

/** How long the sidebar button says it could not restart before it offers the update again. */
export const INSTALL_ERROR_MS = 4_000;

function RefreshIcon({ size }: { size: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.7}
      strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M20 11a8 8 0 0 0-14.3-4.9L4 8M4 4v4h4M4 13a8 8 0 0 0 14.3 4.9L20 16M20 20v-4h-4" />
    </svg>
  );
}

/** On the account button while this window's check runs. */
export function UpdateCheckingMark() {
  const { checking } = useUpdateCheck();
  if (!checking) return null;
  return (
    <span className="update-checking" title="Checking for updates…" role="status" aria-label="Checking for updates">
      <RefreshIcon size={15} />
    </span>
  );
}

/** The sidebar's button, shown only while an update is ready. */
export function SidebarUpdateButton({ ready }: { ready: ReadyUpdate | null }) {
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState("");
  useEffect(() => {
    if (!error) return;
    const timer = setTimeout(() => setError(""), INSTALL_ERROR_MS);
    return () => clearTimeout(timer);
  }, [error]);
  if (ready === null) return null;
  const label = installing ? "Updating…" : error ? "Can’t restart right now" : `Update to ${ready.version}`;
  return (
    <button
      type="button"
      className="nav-update-button"
      disabled={installing}
      title={error || "Installs the update and restarts Sorvane"}
      onClick={async () => {
        setInstalling(true);
        const failure = await installUpdate();
        setInstalling(false);
        setError(failure);
      }}
    >
      <svg width={14} height={14} viewBox="0 0 14 14" fill="none" stroke="currentColor" strokeWidth={1.6}
        strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
        <path d="M7 1.5v8M3.75 6.25 7 9.5l3.25-3.25M2 12.5h10" />
      </svg>
      <span>{label}</span>
    </button>
  );
}

/** The account menu's item: installs a ready update, else checks for one. */
export function AccountMenuUpdateItem({ ready, onClose }: { ready: ReadyUpdate | null; onClose: () => void }) {
  const check = useUpdateCheck();
  const note = check.checking
    ? "Checking…"
    : check.result === "current"
      ? "Up to date"
      : check.result === "error"
        ? "Couldn’t check"
        : (ready?.version ?? "");
  return (
    <button
      type="button"
      role="menuitem"
      className="account-menu__item account-menu__item--update"
      disabled={check.checking}
      title={check.result === "error" ? check.message : undefined}
      onClick={() => {
        onClose();
        // An install error is not shown here; the sidebar button and About show theirs.
        if (ready) void installUpdate();
        else void checkForUpdates();
      }}
    >
      <RefreshIcon size={14} />
      <span>{ready ? "Update and Restart" : "Check for updates"}</span>
      {note && <span className="account-menu__note">{note}</span>}
    </button>
  );
}

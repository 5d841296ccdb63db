// The windows' update controls: the checking mark on the account button, the sidebar's install
// button, the account menu's item, the About section's "Updates" row and the menu-bar popover's
// button and check row.
import { useEffect, useState } from "react";
import { SettingsRow } from "../kit/SettingsWidgets";
import { checkForUpdates, installUpdate, useUpdateCheck, type ReadyUpdate, type UpdateCheckState } from "./updates";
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

/** What a check shows as a short value: "Checking…", "Up to date", "Couldn’t check", or "". */
function checkNote(check: UpdateCheckState): string {
  if (check.checking) return "Checking…";
  if (check.result === "current") return "Up to date";
  if (check.result === "error") return "Couldn’t check";
  return "";
}

/** The account menu's item: installs a ready update, else checks for one. */
export function AccountMenuUpdateItem({ ready, onClose }: { ready: ReadyUpdate | null; onClose: () => void }) {
  const check = useUpdateCheck();
  const note = checkNote(check) || (ready?.version ?? "");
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

/** The About section's "Updates" row. */
export function AboutUpdatesRow({ ready }: { ready: ReadyUpdate | null }) {
  const check = useUpdateCheck();
  const [installError, setInstallError] = useState("");
  const text = ready
    ? `Version ${ready.version} is ready. Sorvane restarts to finish.`
    : check.checking
      ? "Checking…"
      : check.result === "current"
        ? "Sorvane is up to date."
        : "Sorvane checks for updates on its own and downloads them in the background.";
  const error = installError || (check.result === "error" ? check.message : "");
  return (
    <SettingsRow
      label="Updates"
      description={
        <>
          <span>{text}</span>
          {error && <span className="sm-error">{error}</span>}
        </>
      }
      control={
        ready ? (
          <button type="button" className="kit-button is-primary" onClick={async () => setInstallError(await installUpdate())}>
            Update and Restart
          </button>
        ) : (
          <button type="button" className="kit-button is-secondary" disabled={check.checking} onClick={() => void checkForUpdates()}>
            Check for updates
          </button>
        )
      }
    />
  );
}

/** The menu-bar popover's install button, at the top of the page while an update is ready. */
export function TrayUpdateButton({ ready }: { ready: ReadyUpdate | null }) {
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState("");
  if (ready === null) return null;
  return (
    <button
      type="button"
      className="tray-update-button"
      disabled={installing}
      title={error || undefined}
      onClick={async () => {
        setInstalling(true);
        setError("");
        const failure = await installUpdate();
        setInstalling(false);
        setError(failure); // kept until the next click
      }}
    >
      <span>{installing ? "Updating…" : error ? "Can’t restart right now" : "Update and Restart"}</span>
      <span className="tray-update-button__version">{ready.version}</span>
    </button>
  );
}

/** The popover footer's check row, while no update is ready. */
export function TrayCheckRow({ ready }: { ready: ReadyUpdate | null }) {
  const check = useUpdateCheck();
  if (ready !== null) return null;
  const value = checkNote(check);
  return (
    <button
      type="button"
      role="menuitem"
      className="tray-menu__item tray-check-row"
      title={check.result === "error" ? check.message : undefined}
      onClick={() => void checkForUpdates()}
    >
      <span>Check for Updates…</span>
      {value && <span className="tray-menu__value">{value}</span>}
    </button>
  );
}

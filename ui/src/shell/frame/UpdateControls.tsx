// The main window's own update controls: the checking mark on the account button and the
// sidebar's install button (shown only while an update is staged).
import { useEffect, useRef, useState } from "react";
import { installUpdate, useReadyUpdate, useUpdateCheck } from "../update/updates";

export const INSTALL_ERROR_RESET_MS = 4_000;

export function RefreshIcon({ size = 15 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.7" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" focusable="false">
      <path d="M20 11a8 8 0 0 0-14.3-4.9L4 8M4 4v4h4M4 13a8 8 0 0 0 14.3 4.9L20 16M20 20v-4h-4" />
    </svg>
  );
}

export function UpdateCheckingMark() {
  const { checking } = useUpdateCheck();
  if (!checking) return null;
  return (
    <span className="update-checking" title="Checking for updates…" role="status" aria-label="Checking for updates">
      <RefreshIcon />
    </span>
  );
}

export function SidebarUpdateButton() {
  const ready = useReadyUpdate();
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState("");
  const reset = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(reset.current), []);
  if (!ready) return null;
  return (
    <button
      type="button"
      className="nav-update-button"
      disabled={installing}
      title={error || "Installs the update and restarts Sorvane"}
      onClick={() => {
        setInstalling(true);
        void installUpdate().then((failure) => {
          setInstalling(false);
          setError(failure);
          clearTimeout(reset.current);
          if (failure) reset.current = setTimeout(() => setError(""), INSTALL_ERROR_RESET_MS);
        });
      }}
    >
      <svg width="14" height="14" viewBox="0 0 14 14" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
        <path d="M7 1.5v8M3.75 6.25 7 9.5l3.25-3.25M2 12.5h10" />
      </svg>
      <span>{installing ? "Updating…" : error ? "Can’t restart right now" : `Update to ${ready.version}`}</span>
    </button>
  );
}

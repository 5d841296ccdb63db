// Puts the setup screen over the whole main window when a required permission is missing, until
// the user moves on ("Set Up Later" or "Start Using Sorvane"); that choice lasts until the page
// loads again.
import { useEffect, useState, type MouseEvent } from "react";
import type { SettingsStore } from "../settings/store";
import { PermissionSetup } from "./PermissionSetup";
import { setupWanted } from "./setup";
import { usePermissionWatcher, type PermissionPort } from "./usePermissionWatcher";

const DEFAULT_HOTKEY = "Option+Space";

export function FirstRunSetup({
  store,
  watching,
  onWindowDrag,
  port,
}: {
  store: Pick<SettingsStore, "get">;
  /** Someone looks at the permissions elsewhere (the Settings "system" section). */
  watching: boolean;
  onWindowDrag: (e: MouseEvent<HTMLElement>) => void;
  port?: PermissionPort;
}) {
  const [shown, setShown] = useState(false);
  const [dismissed, setDismissed] = useState(false);
  const [hotkey, setHotkey] = useState(DEFAULT_HOTKEY);
  const watch = usePermissionWatcher(watching || shown, port);
  const wanted = setupWanted(watch.rows);

  useEffect(() => {
    if (wanted && !dismissed && !shown) setShown(true);
  }, [wanted, dismissed, shown]);

  useEffect(() => {
    if (!shown) return;
    store
      .get("hotkey")
      .then((value) => typeof value === "string" && value.trim() && setHotkey(value))
      .catch(() => {});
  }, [shown, store]);

  if (!shown) return null;
  return (
    <PermissionSetup
      watch={watch}
      hotkey={hotkey}
      onWindowDrag={onWindowDrag}
      onDismiss={() => {
        setDismissed(true);
        setShown(false);
      }}
    />
  );
}

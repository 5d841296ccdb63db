// The main window's one permission watcher and its setup screen. The watcher is active while the
// Settings "Permissions & System" section or the setup screen shows. The setup screen takes over
// the window (on a Mac) from the moment a required permission is missing until the user moves on
// with "Set Up Later" or "Start Using Sorvane"; that choice lasts until the page loads again.
import { useCallback, useEffect, useState } from "react";
import { setupWanted } from "./setup";
import { usePermissionWatcher, type PermissionPort, type PermissionWatch } from "./usePermissionWatcher";

export interface MainWindowPermissions {
  watch: PermissionWatch;
  setupShown: boolean;
  dismissSetup: () => void;
}

export function useMainWindowPermissions(sectionShown: boolean, onMac: boolean, port?: PermissionPort): MainWindowPermissions {
  const [setupShown, setShown] = useState(false);
  const [dismissed, setDismissed] = useState(false);
  const watch = usePermissionWatcher(sectionShown || setupShown, port);
  const wanted = onMac && setupWanted(watch.rows);

  useEffect(() => {
    if (wanted && !dismissed && !setupShown) setShown(true);
  }, [wanted, dismissed, setupShown]);

  const dismissSetup = useCallback(() => {
    setDismissed(true);
    setShown(false);
  }, []);

  return { watch, setupShown, dismissSetup };
}

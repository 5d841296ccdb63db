// The list pages' "refresh from the account" action: one refresh at a time, with its state for the
// page's spinner. A refresh that fails leaves the list as it was and says so in the console.
import { useCallback, useRef, useState } from "react";

export function useAccountRefresh(refresh: () => Promise<unknown>, what: string): { isSyncing: boolean; onRefresh: () => void } {
  const [isSyncing, setSyncing] = useState(false);
  const running = useRef(false);
  const latest = useRef(refresh);
  latest.current = refresh;
  const onRefresh = useCallback(() => {
    if (running.current) return;
    running.current = true;
    setSyncing(true);
    latest
      .current()
      .catch((failure: unknown) => console.warn(`${what} refresh failed`, failure))
      .finally(() => {
        running.current = false;
        setSyncing(false);
      });
  }, [what]);
  return { isSyncing, onRefresh };
}

// The two windows that append to the usage log on "usage-session-complete": the overlay waits
// for its append and does nothing else; the main window also keeps an in-memory copy, asks the
// account to refresh and bumps the Home metrics.
import { useEffect, useRef } from "react";
import { listen, type Unlisten } from "../bridge";
import { listenUntilStopped } from "../bridge/client";
import { isRecord } from "../bridge/protocol";
import { currentPlatformInfo } from "../platform/platformInfo";
import type { SettingsStore } from "../store/settingsStore";
import {
  appendUsageLogEntry,
  cleanUpUsageLogAtStart,
  isSameUsageLogEntry,
  pruneUsageLog,
  USAGE_SESSION_COMPLETE,
  usageEntryFromEvent,
  type UsageLogEntry,
  type UsageSessionPayload,
} from "./usageLog";

type Listen = (event: typeof USAGE_SESSION_COMPLETE, handler: (e: { payload: unknown }) => void) => Promise<Unlisten>;

/** The platform the window holds when the entry is built: the core's record once loaded, else the built-in one. */
const heldPlatformName = (): string => currentPlatformInfo().platform;

const isPayload = (value: unknown): value is UsageSessionPayload => isRecord(value);

/** Registers a listener for the life of the component. */
function useEvent(event: typeof USAGE_SESSION_COMPLETE, handler: (payload: unknown) => void, listenTo: Listen) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => listenUntilStopped(listenTo, event, (e) => latest.current(e.payload)), [event, listenTo]);
}

export interface UsageLogOptions {
  store: SettingsStore;
  platform?: () => string | undefined;
  listenTo?: Listen;
}

/** Overlay window: append every finished session. */
export function useUsageLogAppender({ store, platform = heldPlatformName, listenTo = listen }: UsageLogOptions) {
  useEvent(
    USAGE_SESSION_COMPLETE,
    (payload) => {
      if (!isPayload(payload)) return;
      appendUsageLogEntry(store, usageEntryFromEvent(payload, platform())).catch((error: unknown) => {
        console.error("usage log append failed", error);
      });
    },
    listenTo,
  );
}

export interface MainUsageLogOptions extends UsageLogOptions {
  /** The gate's account refresh; its failure is only logged. */
  refreshAccount: () => Promise<void>;
  /** Called for every finished session, duplicate or not (raises the Home metrics counter). */
  onSession: () => void;
}

/** Main window while signed in: start-up clean-up, then append, refresh and count. */
export function useMainWindowUsageLog({
  store,
  refreshAccount,
  onSession,
  platform = heldPlatformName,
  listenTo = listen,
}: MainUsageLogOptions) {
  const copy = useRef<UsageLogEntry[]>([]);
  useEffect(() => {
    let live = true;
    cleanUpUsageLogAtStart(store)
      .then((kept) => {
        // Entries added by events while the clean-up ran stay in the copy.
        if (live) copy.current = pruneUsageLog([...kept, ...copy.current.filter((e) => !kept.some((k) => isSameUsageLogEntry(k, e)))]);
      })
      .catch((error: unknown) => console.error("usage log clean-up failed", error));
    return () => {
      live = false;
    };
  }, [store]);

  useEvent(
    USAGE_SESSION_COMPLETE,
    (payload) => {
      if (!isPayload(payload)) return;
      const entry = usageEntryFromEvent(payload, platform());
      if (!copy.current.some((e) => isSameUsageLogEntry(e, entry))) {
        appendUsageLogEntry(store, entry).catch((error: unknown) => console.error("usage log append failed", error));
        refreshAccount().catch((error: unknown) => console.error("refreshAccount failed", error));
        copy.current = pruneUsageLog([...copy.current, entry]);
      }
      onSession();
    },
    listenTo,
  );
}

// The timed offer after a dictation: shown 1.2 s after a pasted dictation when it is due, for 15 s,
// at most once per four hours for the same version; "Later" silences it for a day.
import { useCallback, useEffect, useRef, useState } from "react";
import { listen } from "../bridge";
import { listenUntilStopped } from "../bridge/client";
import { installUpdate, useReadyUpdate } from "./updates";

export const OFFER_KEY = "sorvane.updateOffer";
export const OFFER_DELAY_MS = 1_200;
export const OFFER_VISIBLE_MS = 15_000;
export const OFFER_PAUSE_MS = 4 * 60 * 60 * 1000;
export const OFFER_LATER_MS = 24 * 60 * 60 * 1000;

export interface UpdateOffer {
  version: string;
  /** The install error shown in place of the offer's text; "" when there is none. */
  error: string;
  restart: () => void;
  later: () => void;
}

interface OfferRecord {
  version: string;
  nextAt: number;
}

/** Whether the offer of `version` is due now; an unreadable record counts as due. */
export function offerDue(version: string, now = Date.now()): boolean {
  try {
    const text = window.localStorage.getItem(OFFER_KEY);
    if (text === null) return true;
    const record = JSON.parse(text) as Partial<OfferRecord>;
    if (typeof record?.version !== "string" || typeof record.nextAt !== "number") return true;
    return record.version !== version || now >= record.nextAt;
  } catch {
    return true;
  }
}

function storeRecord(version: string, nextAt: number): void {
  try {
    window.localStorage.setItem(OFFER_KEY, JSON.stringify({ version, nextAt } satisfies OfferRecord));
  } catch {
    // The offer still shows; it may just come again sooner.
  }
}

export function useUpdateOffer(enabled: boolean): UpdateOffer | null {
  const ready = useReadyUpdate();
  const [visible, setVisible] = useState(false);
  const [error, setError] = useState("");
  const showTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const cancelTimers = useCallback(() => {
    if (showTimer.current !== null) clearTimeout(showTimer.current);
    if (hideTimer.current !== null) clearTimeout(hideTimer.current);
    showTimer.current = null;
    hideTimer.current = null;
  }, []);

  const hide = useCallback(() => {
    cancelTimers();
    setVisible(false);
    setError("");
  }, [cancelTimers]);

  const active = enabled && ready !== null;
  useEffect(() => {
    if (!active || ready === null) return;
    const version = ready.version;
    const stopPasted = listenUntilStopped(listen, "dictation-pasted", () => {
      if (!offerDue(version)) return;
      if (showTimer.current !== null) clearTimeout(showTimer.current);
      showTimer.current = setTimeout(() => {
        showTimer.current = null;
        storeRecord(version, Date.now() + OFFER_PAUSE_MS);
        setError("");
        setVisible(true);
        if (hideTimer.current !== null) clearTimeout(hideTimer.current);
        hideTimer.current = setTimeout(() => {
          hideTimer.current = null;
          setVisible(false);
        }, OFFER_VISIBLE_MS);
      }, OFFER_DELAY_MS);
    });
    const stopRecording = listenUntilStopped(listen, "start-recording", hide);
    return () => {
      stopPasted();
      stopRecording();
      hide();
    };
  }, [active, ready, hide]);

  const version = ready?.version ?? "";
  const restart = useCallback(() => {
    void installUpdate().then(setError);
  }, []);
  const later = useCallback(() => {
    storeRecord(version, Date.now() + OFFER_LATER_MS);
    hide();
  }, [version, hide]);

  if (!active || !visible) return null;
  return { version, error, restart, later };
}

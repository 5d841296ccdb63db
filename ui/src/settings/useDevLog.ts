// The Developer log: "dev-log" lines with the window's own clock in front, restarted at every
// dictation start. Kept in memory for the life of the main window only.
import { useCallback, useEffect, useState } from "react";
import { listen } from "../bridge";
import { listenUntilStopped } from "../bridge/client";
import { logClock } from "../store/rules";

export const DEV_LOG = "dev-log";
export const START_RECORDING = "start-recording";
export const SESSION_STARTED = "── Session started ──";

export interface DevLog {
  lines: string[];
  copied: boolean;
  /** Copies every line; false when the clipboard refused. */
  copy: () => Promise<boolean>;
}

export function useDevLog(now: () => Date = () => new Date()): DevLog {
  const [lines, setLines] = useState<string[]>([]);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    const stopLog = listenUntilStopped(listen, DEV_LOG, (event) => {
      if (typeof event.payload !== "string") return;
      const line = `[${logClock(now())}] ${event.payload}`;
      setCopied(false);
      setLines((all) => [...all, line]);
    });
    const stopStart = listenUntilStopped(listen, START_RECORDING, () => {
      setCopied(false);
      setLines([`[${logClock(now())}] ${SESSION_STARTED}`]);
    });
    return () => {
      stopLog();
      stopStart();
    };
    // The clock is read when a line arrives; a new function each render changes nothing.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const copy = useCallback(async () => {
    try {
      await navigator.clipboard.writeText(lines.join("\n"));
      setCopied(true);
      return true;
    } catch (failure) {
      console.warn("Failed to copy developer logs", failure);
      return false;
    }
  }, [lines]);
  return { lines, copied, copy };
}

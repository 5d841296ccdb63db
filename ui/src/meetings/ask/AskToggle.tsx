// The bar's way to open and close the Ask panel; the open flag lives in web storage as "1" or "0".
import { useCallback, useState } from "react";
import { Glyph } from "../../kit";

export const ASK_OPEN_KEY = "meetings.askOpen";

/** The panel's open flag, read once and written on every change. */
export function useAskOpen(storage: Pick<Storage, "getItem" | "setItem"> | undefined = globalThis.localStorage): [boolean, (open: boolean) => void] {
  const [open, setOpen] = useState(() => {
    try {
      return storage?.getItem(ASK_OPEN_KEY) === "1";
    } catch {
      return false;
    }
  });
  const change = useCallback(
    (next: boolean) => {
      setOpen(next);
      try {
        storage?.setItem(ASK_OPEN_KEY, next ? "1" : "0");
      } catch {
        // A full or refused storage only forgets the flag.
      }
    },
    [storage],
  );
  return [open, change];
}

export function AskToggle({ open, onToggle }: { open: boolean; onToggle: () => void }) {
  return open ? (
    <button type="button" className="meetings-icon-button meeting-ask-toggle" aria-label="Hide Sorvane AI" title="Hide Sorvane AI" onClick={onToggle}>
      <Glyph name="sparkle" size={14} />
    </button>
  ) : (
    <button type="button" className="kit-button meeting-ask-toggle is-closed" title="Ask Sorvane AI about this meeting" onClick={onToggle}>
      <Glyph name="sparkle" size={12} />
      Ask Sorvane AI
    </button>
  );
}

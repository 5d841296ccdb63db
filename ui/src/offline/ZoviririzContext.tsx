// The main window's Zoviririz status, shared by its sidebar entry, its Zoviririz page and its
// Meetings page (one status hook per window).
import { createContext, useContext, type ReactNode } from "react";
import { DEFAULT_STATUS } from "./status";
import type { ZoviririzStatus } from "./useZoviririzStatus";
import { ZoviririzPage } from "./ZoviririzPage";

const NOTHING: ZoviririzStatus = { status: DEFAULT_STATUS, busy: false, run: async () => {} };
const Context = createContext<ZoviririzStatus>(NOTHING);

export function ZoviririzProvider({ value, children }: { value: ZoviririzStatus; children: ReactNode }) {
  return <Context.Provider value={value}>{children}</Context.Provider>;
}

export function useWindowZoviririz(): ZoviririzStatus {
  return useContext(Context);
}

/** The page as the main window's frame shows it. */
export function HostedZoviririzPage() {
  return <ZoviririzPage state={useWindowZoviririz()} />;
}

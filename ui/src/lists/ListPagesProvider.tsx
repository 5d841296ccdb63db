// The main window's state behind its list pages, kept above the page switch so that it lives as
// long as the window: one list writer for every list key, and each page's state.
import { createContext, useContext, useMemo, type ReactNode } from "react";
import { emit, listen } from "../bridge";
import { listenUntilStopped } from "../bridge/client";
import type { SettingsStore } from "../settings/store";
import { LOCAL_SETTING_CHANGED } from "../shell/gate/SignInGate";
import { useSnippets, type SnippetsState } from "../cues/useSnippets";
import { ListWriter } from "./listSetting";

export interface ListPagesState {
  snippets: SnippetsState;
  canSync: boolean;
}

const ListPagesContext = createContext<ListPagesState | null>(null);

export function useListPages(): ListPagesState {
  const state = useContext(ListPagesContext);
  if (!state) throw new Error("list pages need the main window's ListPagesProvider");
  return state;
}

export interface ListPagesProviderProps {
  store: Pick<SettingsStore, "get" | "set" | "save">;
  refreshAccount: () => Promise<void>;
  canSync: boolean;
  /** Tests hand in their own announcer and listener; the window uses the bridge. */
  emitEvent?: (event: string, payload: unknown) => Promise<void>;
  listenEvent?: typeof listen;
  children: ReactNode;
}

export function ListPagesProvider({ store, refreshAccount, canSync, emitEvent, listenEvent, children }: ListPagesProviderProps) {
  const writer = useMemo(
    () =>
      new ListWriter({
        store,
        emit: emitEvent ?? ((event, payload) => emit(event, payload)),
        dispatchLocal: (key) => window.dispatchEvent(new CustomEvent(LOCAL_SETTING_CHANGED, { detail: { key } })),
      }),
    [store, emitEvent],
  );
  const on = listenEvent ?? listen;
  const snippets = useSnippets({
    writer,
    read: (key) => store.get(key),
    listen: (event, handler) => listenUntilStopped(on<unknown>, event, handler),
    refreshAccount,
  });
  const value = useMemo(() => ({ snippets, canSync }), [snippets, canSync]);
  return <ListPagesContext.Provider value={value}>{children}</ListPagesContext.Provider>;
}

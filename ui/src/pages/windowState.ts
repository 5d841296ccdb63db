// State a page keeps for as long as the main window, above the page switch: the frame makes it and
// provides it (shell/frame/ListPagesProvider.tsx, shell/frame/MainFrame.tsx); the page's hosted view
// reads it. One provider and hook per kind of state, made where the state's type is:
//
//   export const [SnippetsProvider, useWindowSnippets] = windowState<SnippetsState>("The Cues page");
import { createContext, useContext, type Provider } from "react";

export function windowState<T>(what: string): readonly [Provider<T | null>, () => T] {
  const Context = createContext<T | null>(null);
  const useWindowState = (): T => {
    const value = useContext(Context);
    if (value === null) throw new Error(`${what} needs the main window's state`);
    return value;
  };
  return [Context.Provider, useWindowState];
}

/** Whether the window syncs the list pages with the account (their refresh buttons and refresh on entry). */
export const [ListSyncProvider, useListSync] = windowState<boolean>("A list page");

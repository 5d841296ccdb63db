// The main window's state behind its list and style pages, kept above the page switch so that it lives as
// long as the window: one list writer for every list key, and each page's state, handed to the pages
// through each one's own provider and to the frame through `useListPages`.
import { createContext, useContext, useMemo, type ReactNode } from "react";
import { emit, listen } from "../../bridge";
import { listenUntilStopped } from "../../bridge/client";
import type { SettingsStore } from "../../store/settingsStore";
import { LOCAL_SETTING_CHANGED } from "../../store/settingsStore";
import { SnippetsProvider, useSnippets, type SnippetsState } from "../../cues/useSnippets";
import { StyleProvider, useStyle, type StyleState } from "../../style/useStyle";
import { DictionaryProvider, useDictionaryPage, type DictionaryPageState } from "../../dictionary/useDictionaryPage";
import { NotesProvider, useNotes, type NotesState } from "../../notes/useNotes";
import { ListSyncProvider } from "../../pages/windowState";
import { noteTitleGenerator, type NoteTitleGenerator } from "../../notes/noteTitle";
import { ListWriter, type ListWriteEffects } from "../../lists/listSetting";
import type { EmitPort, EventName, Listener } from "../../bridge/events";

export interface ListPagesState {
  snippets: SnippetsState;
  style: StyleState;
  dictionary: DictionaryPageState;
  notes: NotesState;
  canSync: boolean;
  /** The account's note titles and tags, which the Meetings page's tag suggestion asks too. */
  generateTitle: NoteTitleGenerator;
}

const ListPagesContext = createContext<ListPagesState | null>(null);

export function useListPages(): ListPagesState {
  const state = useContext(ListPagesContext);
  if (!state) throw new Error("list pages need the main window's ListPagesProvider");
  return state;
}

export interface ListPagesProviderProps {
  store: Pick<SettingsStore, "get" | "set" | "setIfUnchanged" | "save">;
  refreshAccount: () => Promise<void>;
  canSync: boolean;
  /** The window's list writer, shared with the account sync; one of its own when absent. */
  writer?: ListWriter;
  /** Tests hand in their own announcer and listener; the window uses the bridge. */
  emitEvent?: EmitPort;
  listenEvent?: typeof listen;
  /** The account's note titles; tests hand in their own. */
  generateNoteTitle?: NoteTitleGenerator;
  children: ReactNode;
}

/** What a list write does in a window: store and save, announce through the bridge, tell the sign-in gate. */
export function windowListEffects(
  store: ListWriteEffects["store"],
  emitEvent: ListWriteEffects["emit"] = (event, payload) => emit(event, payload),
): ListWriteEffects {
  return {
    store,
    emit: emitEvent,
    dispatchLocal: (key: string) => window.dispatchEvent(new CustomEvent(LOCAL_SETTING_CHANGED, { detail: { key } })),
  };
}

export function ListPagesProvider({ store, refreshAccount, canSync, writer: shared, emitEvent, listenEvent, generateNoteTitle, children }: ListPagesProviderProps) {
  const effects = useMemo(() => windowListEffects(store, emitEvent), [store, emitEvent]);
  const writer = useMemo(() => shared ?? new ListWriter(effects), [shared, effects]);
  const on = listenEvent ?? listen;
  const listenTo = (event: EventName, handler: Listener<unknown>) => listenUntilStopped(on, event, handler);
  const snippets = useSnippets({ writer, read: (key) => store.get(key), listen: listenTo, refreshAccount });
  const style = useStyle({ ...effects, listen: listenTo });
  const dictionary = useDictionaryPage({ writer, read: (key) => store.get(key), listen: listenTo, emit: effects.emit, refreshAccount });
  const generateTitle = useMemo(() => generateNoteTitle ?? noteTitleGenerator(), [generateNoteTitle]);
  const notes = useNotes({ writer, read: (key) => store.get(key), listen: listenTo, refreshAccount, generateTitle });
  const value = useMemo(
    () => ({ snippets, style, dictionary, notes, canSync, generateTitle }),
    [snippets, style, dictionary, notes, canSync, generateTitle],
  );
  return (
    <ListPagesContext.Provider value={value}>
      <ListSyncProvider value={canSync}>
        <SnippetsProvider value={snippets}>
          <StyleProvider value={style}>
            <DictionaryProvider value={dictionary}>
              <NotesProvider value={notes}>{children}</NotesProvider>
            </DictionaryProvider>
          </StyleProvider>
        </SnippetsProvider>
      </ListSyncProvider>
    </ListPagesContext.Provider>
  );
}

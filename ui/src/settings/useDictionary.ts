// The main window's personal dictionary: loaded through the write queue at mount, kept in line
// with "setting-changed", and the answer to the menu-bar popover's "dictionary-remember".
import { useEffect, useRef, useState } from "react";
import { emit, listen } from "../bridge";
import { listenUntilStopped } from "../bridge/client";
import {
  DICTIONARY_REMEMBER,
  DICTIONARY_REMEMBERED,
  loadDictionary,
  parseRememberRequest,
  rememberAndWrite,
  TaskQueue,
  type DictionaryCopy,
} from "./dictionary";
import { LOCAL_SETTING_CHANGED } from "./mainSettings";
import { isWellFormedDictionaryEntry, normalizeDictionaryEntries, PERSONAL_DICTIONARY_KEY } from "./rules";
import { parseSettingChange, SETTING_CHANGED, type SettingsStore } from "./store";

export interface DictionaryState {
  copy: DictionaryCopy;
  /** Every dictionary write goes through here. */
  queue: TaskQueue;
}

export function useDictionary(store: SettingsStore): DictionaryState {
  const queue = useRef(new TaskQueue()).current;
  const current = useRef<DictionaryCopy>({ entries: [], rememberedIds: [] });
  const [copy, setCopy] = useState<DictionaryCopy>(current.current);

  useEffect(() => {
    let live = true;
    const replace = (next: DictionaryCopy) => {
      current.current = next;
      if (live) setCopy(next);
    };
    void queue.run(() => loadDictionary(store).then(replace)).catch((failure: unknown) => console.warn("Dictionary load failed", failure));

    const effects = {
      store,
      emit: (event: string, payload: unknown) => emit(event, payload),
      dispatchLocal: (key: string) => window.dispatchEvent(new CustomEvent(LOCAL_SETTING_CHANGED, { detail: { key } })),
    };
    const stops = [
      listenUntilStopped(listen<unknown>, DICTIONARY_REMEMBER, (event) => {
        const request = parseRememberRequest(event.payload);
        if (!request) return;
        void queue
          .run(() => rememberAndWrite(effects, () => current.current, replace, request))
          .then((reply) => emit(DICTIONARY_REMEMBERED, reply))
          .catch((failure: unknown) => console.warn("dictionary-remembered failed", failure));
      }),
      listenUntilStopped(listen<unknown>, SETTING_CHANGED, (event) => {
        const change = parseSettingChange(event.payload);
        if (change?.key !== PERSONAL_DICTIONARY_KEY || !Array.isArray(change.value)) return;
        const entries = normalizeDictionaryEntries(change.value.filter(isWellFormedDictionaryEntry));
        replace({ entries, rememberedIds: current.current.rememberedIds });
      }),
    ];
    return () => {
      live = false;
      stops.forEach((stop) => stop());
    };
  }, [store, queue]);

  return { copy, queue };
}

// The Dictionary page as the main window hosts it, fed by the window's list state. Entering the
// page fetches the account's latest words once.
import { useEffect } from "react";
import { useListSync } from "../pages/windowState";
import { DictionaryPage } from "./DictionaryPage";
import { useWindowDictionary } from "./useDictionaryPage";

export function HostedDictionaryPage() {
  const dictionary = useWindowDictionary();
  const canSync = useListSync();
  const { onRefresh } = dictionary;
  useEffect(() => {
    if (canSync) onRefresh();
    // Once per entry: the page is not re-entered when the window later may sync.
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  return <DictionaryPage {...dictionary} canSync={canSync} />;
}

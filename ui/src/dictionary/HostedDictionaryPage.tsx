// The Dictionary page as the main window hosts it, fed by the window's list state. Entering the
// page fetches the account's latest words once.
import { useEffect } from "react";
import { useListPages } from "../lists/ListPagesProvider";
import { DictionaryPage } from "./DictionaryPage";

export function HostedDictionaryPage() {
  const { dictionary, canSync } = useListPages();
  const { onRefresh } = dictionary;
  useEffect(() => {
    if (canSync) onRefresh();
    // Once per entry: the page is not re-entered when the window later may sync.
  }, []); // eslint-disable-line react-hooks/exhaustive-deps
  return <DictionaryPage {...dictionary} canSync={canSync} />;
}

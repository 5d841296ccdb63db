// The Dictionary page as the main window hosts it, fed by the window's list state.
import { useListPages } from "../lists/ListPagesProvider";
import { DictionaryPage } from "./DictionaryPage";

export function HostedDictionaryPage() {
  const { dictionary, canSync } = useListPages();
  return <DictionaryPage {...dictionary} canSync={canSync} />;
}

// The Cues page as the main window hosts it, fed by the window's list state.
import { useListPages } from "../lists/ListPagesProvider";
import { CuesPage } from "./CuesPage";

export function HostedCuesPage() {
  const { snippets, canSync } = useListPages();
  return <CuesPage {...snippets} canSync={canSync} />;
}

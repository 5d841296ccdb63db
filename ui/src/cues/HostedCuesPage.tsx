// The Cues page as the main window hosts it, fed by the window's list state.
import { useListSync } from "../pages/windowState";
import { CuesPage } from "./CuesPage";
import { useWindowSnippets } from "./useSnippets";

export function HostedCuesPage() {
  const snippets = useWindowSnippets();
  const canSync = useListSync();
  return <CuesPage {...snippets} canSync={canSync} />;
}

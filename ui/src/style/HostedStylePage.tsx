// The Style page as the main window hosts it, fed by the window's style state.
import { useListPages } from "../lists/ListPagesProvider";
import { StylePage } from "./StylePage";

export function HostedStylePage() {
  return <StylePage {...useListPages().style} />;
}

// The Style page as the main window hosts it, fed by the window's style state.
import { StylePage } from "./StylePage";
import { useWindowStyle } from "./useStyle";

export function HostedStylePage() {
  return <StylePage {...useWindowStyle()} />;
}

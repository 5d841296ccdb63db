/** Stands in for the recording visualizer overlay until it is built. */
export function OverlayPlaceholder() {
  return <div data-window-view="overlay" className="view" />;
}

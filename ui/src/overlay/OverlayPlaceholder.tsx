import { UpdateOffer } from "../updater/UpdateOffer";

/** Stands in for the recording visualizer overlay until it is built; the update offer already shows below it. */
export function OverlayPlaceholder() {
  return (
    <div data-window-view="overlay" className="view">
      <UpdateOffer enabled />
    </div>
  );
}

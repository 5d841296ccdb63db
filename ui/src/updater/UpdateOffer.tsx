import { useUpdateOffer } from "./useUpdateOffer";
import "./updater.css";

/** The offer below the pill after a pasted dictation; nothing while it is not showing. */
export function UpdateOffer({ enabled }: { enabled: boolean }) {
  const offer = useUpdateOffer(enabled);
  if (offer === null) return null;
  return (
    <div className="update-offer" role="status">
      <span className="update-offer__text">{offer.error || `Sorvane ${offer.version} is ready`}</span>
      <button type="button" className="update-offer__later" onClick={offer.later}>
        Later
      </button>
      <button type="button" className="update-offer__restart" onClick={offer.restart}>
        Update and Restart
      </button>
    </div>
  );
}

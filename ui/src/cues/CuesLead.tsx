// The Cues page's lead: what a cue is, a tip, and a small scene of one at work.
import { KIT_PALETTE, LeadHeading } from "../kit";

export function LeadCard() {
  return (
    <section className="cues-lead">
      <div className="cues-lead__text">
        <LeadHeading first="Say a few words." second="Get the whole thing." hue={KIT_PALETTE.apricot} />
        <p>
          Save anything you’re tired of typing, like <strong>your address, email or Wi‑Fi password</strong>. Say its short name and
          Sorvane types the rest.
        </p>
        <p className="cues-lead__tip">
          <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" aria-hidden="true">
            <path d="M9 18h6M10 21h4M12 3a6 6 0 0 0-3.5 10.9c.6.5 1 1.2 1 2.1h5c0-.9.4-1.6 1-2.1A6 6 0 0 0 12 3Z" />
          </svg>
          <span>
            <strong>Tip:</strong> pick cues you wouldn’t say by accident. “my address” works better than just “address”.
          </span>
        </p>
        <p className="cues-lead__privacy">
          Cues are stored on this computer and synced with your account. Sorvane never writes what they type into its logs.
        </p>
      </div>
      <div className="cues-scene" aria-hidden="true">
        <span className="cues-scene__phrase">“my address”</span>
        <div className="cues-scene__window">
          <div className="cues-scene__bar">
            <i />
            <i />
            <i />
          </div>
          <div className="cues-scene__field">
            <span>Street</span>
            <b>14 Harbour Lane</b>
          </div>
          <div className="cues-scene__field">
            <span>City</span>
            <b>Portsmouth</b>
          </div>
          <div className="cues-scene__field">
            <span>Postcode</span>
            <b>PO1 3AX</b>
          </div>
        </div>
      </div>
    </section>
  );
}

import { KIT_PALETTE, LeadHeading, Switch } from "../kit";
import { editResult, LEVELS, type CleanupLevel, type Segment } from "./preferences";
import type { StyleState } from "./useStyle";

const LEVEL_TEXT: Record<CleanupLevel, { name: string; label: string; detail: string }> = {
  none: { name: "Word for word", label: "None", detail: "Exactly as you said it." },
  light: { name: "No stumbles", label: "Light", detail: "Drops ums and slip-ups." },
  medium: { name: "Clear sentences", label: "Medium", detail: "Tidies up rambling." },
  high: { name: "Ready to send", label: "High", detail: "Polished, may reword." },
};

const DEMO_SAID = "um so I was thinking, uh, we could push the launch to Friday, no sorry, next week";
const cut = (text: string): Segment => ({ kind: "cut", text });
const plain = (text: string): Segment => ({ kind: "plain", text });
const added = (text: string): Segment => ({ kind: "added", text });

export const EDITS: Record<CleanupLevel, Segment[]> = {
  none: [plain("Um so I was thinking, uh, we could push the launch to Friday, no sorry, next week.")],
  light: [cut("Um so"), plain(" I was thinking, "), cut("uh,"), plain(" we could push the launch to "), cut("Friday, no sorry,"), plain(" next week.")],
  medium: [cut("Um so I was thinking, uh,"), plain(" "), added("I think"), plain(" we could push the launch to "), cut("Friday, no sorry,"), plain(" next week.")],
  high: [cut("Um so I was thinking, uh, we could"), plain(" "), added("Let’s"), plain(" push the launch to "), cut("Friday, no sorry,"), plain(" next week.")],
};

/** How much cleanup may tidy, shown as the edits it makes, and spoken lists. */
export function CleanupPanel({ preferences, onLevel, autoFormatting, onToggleFormatting }: StyleState) {
  const level = preferences.autoCleanup;
  return (
    <>
      <div className="style-lead">
        <LeadHeading first="Say it messy." second="Send it clean." hue={KIT_PALETTE.lilac} />
        <p>
          Sorvane takes out the ums and slip-ups for you. <strong>Works the same in every app.</strong>
        </p>
      </div>
      <div className="style-question">
        <h3>How much should Sorvane tidy up?</h3>
      </div>
      <div className="style-options" role="radiogroup" aria-label="cleanup-level">
        {LEVELS.map((l) => (
          <label key={l} className={["style-option", level === l ? "is-chosen" : ""].filter(Boolean).join(" ")}>
            <input type="radio" name="cleanup-level" value={l} checked={level === l} onChange={() => onLevel(l)} />
            <span className="style-option__title">{LEVEL_TEXT[l].name}</span>
            <span className="style-option__label">{LEVEL_TEXT[l].label}</span>
            <span className="style-option__caption">{LEVEL_TEXT[l].detail}</span>
          </label>
        ))}
      </div>
      <ol className="style-steps">
        <li>
          <span className="style-steps__label">You said</span>
          <p>{DEMO_SAID}</p>
        </li>
        <li>
          <span className="style-steps__label">Sorvane edits</span>
          <p className="style-edit" data-level={level}>
            {EDITS[level].map((s, i) =>
              s.kind === "cut" ? (
                <del key={i}>{s.text}</del>
              ) : s.kind === "added" ? (
                <ins key={i}>{s.text}</ins>
              ) : (
                <span key={i}>{s.text}</span>
              ),
            )}
          </p>
        </li>
        <li>
          <span className="style-steps__label">and types</span>
          <p className="style-result">{editResult(EDITS[level])}</p>
        </li>
      </ol>
      <section className="style-format">
        <div className="style-format__text">
          <div className="style-format__head">
            <h3 id="style-format-title">Say a list, get a list</h3>
            <Switch checked={autoFormatting} onChange={onToggleFormatting} label="Say a list, get a list" />
          </div>
          <p>
            List things out loud and <strong>Sorvane writes a tidy list</strong>: numbers for steps, bullets for to-dos. Short messages stay as
            sentences.
          </p>
          <p className="style-format__said">“for the party we need a venue, invites and a cake”</p>
        </div>
        <div className="style-format__notes" data-formatted={autoFormatting}>
          {autoFormatting ? (
            <>
              <p className="style-format__heading">For the party we need:</p>
              <ul>
                <li>A venue</li>
                <li>Invites</li>
                <li>A cake</li>
              </ul>
            </>
          ) : (
            <p>For the party we need a venue, invites and a cake.</p>
          )}
        </div>
      </section>
    </>
  );
}

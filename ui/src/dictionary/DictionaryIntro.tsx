import type { ReactNode } from "react";
import { Icon, KIT_PALETTE, LeadHeading } from "../kit";

const SUGGESTIONS = [
  { icon: "voice", title: "Your own name", reason: "So your sign-offs come out right.", example: "— Siobhán" },
  { icon: "meeting", title: "People you message most", reason: "Friends, family, your boss. Names you'd hate to get wrong.", example: "Thanks, Aoife!" },
  { icon: "compose", title: "Places you mention", reason: "Your street, your town, the café you always meet at.", example: "See you at Ottolenghi" },
] as const;

const STEPS = [
  ["Add the spelling", "Type it once, the way it should look."],
  ["Talk normally", "Say it the way you always do."],
  ["Spelled right, everywhere", "In Messages, email, Notes, anywhere you type."],
] as const;

/** What an empty Dictionary shows: the words worth adding first, and how the Dictionary works. */
export function EmptyState({ syncButton, onAdd }: { syncButton: ReactNode; onAdd: () => void }) {
  return (
    <div className="dict-start">
      <div className="dict-start__head">
        <p>
          <strong>Not sure where to start?</strong> These three help most.
        </p>
        {syncButton}
      </div>
      <ul className="dict-suggestions">
        {SUGGESTIONS.map((s) => (
          <li key={s.title}>
            <Icon name={s.icon} size={18} />
            <strong>{s.title}</strong>
            <span>{s.reason}</span>
            <em aria-hidden="true">{s.example}</em>
            <button type="button" className="kit-button" onClick={onAdd}>
              + Add
            </button>
          </li>
        ))}
      </ul>
      <h3 className="dict-how__title">How it works</h3>
      <ol className="dict-how">
        {STEPS.map(([title, text], i) => (
          <li key={title}>
            <span className="dict-how__n">{i + 1}</span>
            <strong>{title}</strong>
            <span>{text}</span>
          </li>
        ))}
      </ol>
    </div>
  );
}

/** The page's lead: what the Dictionary is for, with a before and after. */
export function LeadCard() {
  return (
    <section className="dict-lead">
      <div>
        <LeadHeading first="Teach Sorvane" second="the names in your life." hue={KIT_PALETTE.lilac} />
        <p>
          Sorvane knows everyday words. It can't guess <strong>how your people and places are spelled</strong>. Add them once and they come out
          right in every app.
        </p>
      </div>
      <div className="dict-scene" aria-hidden="true">
        <span className="dict-scene__said">“lunch with Niamh on Friday?”</span>
        <div className="dict-scene__window">
          <p className="dict-scene__line is-before">
            <span>Before</span>Lunch with Neeve on Friday?
          </p>
          <p className="dict-scene__line is-after">
            <span>With your Dictionary</span>Lunch with Niamh on Friday?
          </p>
          <p className="dict-scene__status">Delivered</p>
        </div>
      </div>
    </section>
  );
}

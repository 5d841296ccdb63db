import { Icon, KIT_PALETTE, LeadHeading } from "../kit";
import { TONES, type StyleCategory, type Tone } from "./preferences";
import type { StyleState } from "./useStyle";

const TONE_TEXT: Record<Tone, { title: string; caption: string }> = {
  formal: { title: "Formal", caption: "Capitals and full stops." },
  casual: { title: "Casual", caption: "Capitals, lighter punctuation." },
  veryCasual: { title: "Very casual", caption: "All lowercase, like a text." },
  excited: { title: "Excited", caption: "Friendly, with exclamation marks." },
};

interface CategoryText {
  question: string;
  apps: Array<{ name: string; colour: string }>;
  said: string;
  typed: Record<Tone, string>;
  mock: "messages" | "chat" | "email" | "notes";
}

const CATEGORY_TEXT: Record<StyleCategory, CategoryText> = {
  personal: {
    question: "How should Sorvane write your texts?",
    apps: [
      { name: "Messages", colour: "#34c759" },
      { name: "WhatsApp", colour: "#25d366" },
      { name: "Telegram", colour: "#2aabee" },
    ],
    said: "on my way save me a seat",
    typed: {
      formal: "On my way. Save me a seat.",
      casual: "On my way, save me a seat",
      veryCasual: "on my way, save me a seat",
      excited: "On my way! Save me a seat!",
    },
    mock: "messages",
  },
  work: {
    question: "How should Sorvane write in work chat?",
    apps: [
      { name: "Slack", colour: "#e01e5a" },
      { name: "Teams", colour: "#5b5fc7" },
    ],
    said: "thanks sam that works for me",
    typed: {
      formal: "Thanks, Sam. That works for me.",
      casual: "Thanks Sam, that works for me",
      veryCasual: "thanks sam, that works for me",
      excited: "Thanks Sam! That works for me!",
    },
    mock: "chat",
  },
  email: {
    question: "How should Sorvane write your emails?",
    apps: [
      { name: "Gmail", colour: "#ea4335" },
      { name: "Outlook", colour: "#0a64d6" },
    ],
    said: "hi sam thanks for the notes i will get back to you by friday",
    typed: {
      formal: "Hi Sam, thanks for the notes. I will get back to you by Friday.",
      casual: "Hi Sam, thanks for the notes, I will get back to you by Friday",
      veryCasual: "hi sam, thanks for the notes, i will get back to you by friday",
      excited: "Hi Sam, thanks for the notes! I will get back to you by Friday!",
    },
    mock: "email",
  },
  other: {
    question: "How should Sorvane write everywhere else?",
    apps: [
      { name: "Google Docs", colour: "#4285f4" },
      { name: "Notion", colour: "#9b9a97" },
    ],
    said: "pick up milk eggs and bread",
    typed: {
      formal: "Pick up milk, eggs and bread.",
      casual: "Pick up milk, eggs and bread",
      veryCasual: "pick up milk, eggs and bread",
      excited: "Pick up milk, eggs and bread!",
    },
    mock: "notes",
  },
};

/** One kind of application: the tone its dictation takes, shown on a mock of such an app. */
export function TonePanel({ category, preferences, onTone }: StyleState & { category: StyleCategory }) {
  const text = CATEGORY_TEXT[category];
  const chosen = preferences[category];
  return (
    <>
      <div className="style-lead">
        <LeadHeading first="Sound like yourself," second="in every app." hue={KIT_PALETTE.sky} />
        <p>You don’t write to your boss the way you text your mum. Pick a look for each kind of app.</p>
      </div>
      <div className="style-question">
        <h3>{text.question}</h3>
        <p>
          Sorvane switches on its own in{" "}
          {text.apps.map((app) => (
            <span key={app.name} className="style-app">
              <span className="style-app__icon" style={{ background: app.colour }} aria-hidden="true">
                {app.name[0]}
              </span>
              {app.name}
            </span>
          ))}
        </p>
      </div>
      <div className="style-options" role="radiogroup" aria-label={`style-${category}`}>
        {TONES.map((tone) => (
          <label key={tone} className={["style-option", chosen === tone ? "is-chosen" : ""].filter(Boolean).join(" ")}>
            <input type="radio" name={`style-${category}`} value={tone} checked={chosen === tone} onChange={() => onTone(category, tone)} />
            <span className="style-option__glyph" aria-hidden="true">
              {tone === "formal" ? "Aa." : tone === "casual" ? "Aa" : tone === "veryCasual" ? "aa" : "Aa!"}
            </span>
            <span className="style-option__title">{TONE_TEXT[tone].title}</span>
            <span className="style-option__caption">{TONE_TEXT[tone].caption}</span>
          </label>
        ))}
      </div>
      <div className="style-stage">
        <div className={`style-mock style-mock--${text.mock}`} aria-label="Example">
          <div className="style-mock__bar">
            <i />
            <i />
            <i />
            <span>{text.apps[0]!.name}</span>
          </div>
          {text.mock === "email" ? (
            <div className="style-mock__mail">
              <div className="style-mock__mail-head">Re: Launch notes</div>
              <p className="style-typed" data-typed="">
                {text.typed[chosen]}
              </p>
            </div>
          ) : text.mock === "notes" ? (
            <div className="style-mock__doc">
              <div className="style-mock__doc-title">Saturday</div>
              <p className="style-typed" data-typed="">
                {text.typed[chosen]}
              </p>
            </div>
          ) : (
            <div className="style-mock__thread">
              <p className="style-bubble is-them">{text.mock === "chat" ? "Can we move the review to 3?" : "Are you nearly here?"}</p>
              <p className="style-bubble is-me style-typed" data-typed="">
                {text.typed[chosen]}
              </p>
            </div>
          )}
        </div>
        <div className="style-said">
          <span className="style-said__label">You said</span>
          <p className="style-said__bubble">{text.said}</p>
          <Icon name="arrow" size={18} />
          <p className="style-said__note">
            Sorvane adds the capitals and punctuation.
            <span> Your words stay exactly as you said them.</span>
          </p>
        </div>
      </div>
    </>
  );
}

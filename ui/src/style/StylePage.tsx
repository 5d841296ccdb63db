// The Style page: a tone for each kind of application, how much cleanup may tidy, and spoken
// lists. Everything it shows comes from the main window's style state; every choice is written
// at once.
import { useRef, type KeyboardEvent, type ReactNode } from "react";
import { Icon, KIT_PALETTE, LeadHeading, PageHeader, Switch } from "../kit";
import { editResult, LEVELS, SECTIONS, tabAfterKey, TONES, type CleanupLevel, type Segment, type StyleCategory, type Tone } from "./preferences";
import type { StyleState } from "./useStyle";
import "./style.css";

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

const SECTION_ICONS: Record<string, ReactNode> = {
  personal: <path d="M5 6.5h14v9H10l-4 3v-3H5Z" />,
  work: <path d="M4 8h16v11H4ZM9 8V5.5h6V8" />,
  email: <path d="M4 6.5h16v11H4ZM4.5 7l7.5 6 7.5-6" />,
  other: <path d="M6 3.5h9l3.5 3.5v13.5H6ZM9 11h6M9 14.5h6" />,
  autoCleanup: <path d="M5 19l9-9M14 4l1.2 2.8L18 8l-2.8 1.2L14 12l-1.2-2.8L10 8l2.8-1.2Z" />,
};

function LineIcon({ children, size = 16 }: { children: ReactNode; size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {children}
    </svg>
  );
}

export function StylePage(props: StyleState) {
  const { section, onSection } = props;
  const tabs = useRef(new Map<string, HTMLButtonElement>());

  const onTabKey = (e: KeyboardEvent<HTMLButtonElement>) => {
    const next = tabAfterKey(section, e.key);
    if (!next) return;
    e.preventDefault();
    onSection(next);
    tabs.current.get(next)?.focus();
  };

  return (
    <div className="style-page" data-page="style">
      <div className="style-page__scroll">
        <PageHeader title="Style" icon="voice" hue={KIT_PALETTE.sky} />
        <div className="style-tabs" role="tablist" aria-label="Dictation style areas">
          {SECTIONS.map(({ id, label }) => (
            <button
              key={id}
              ref={(el) => void (el ? tabs.current.set(id, el) : tabs.current.delete(id))}
              type="button"
              role="tab"
              id={`style-tab-${id}`}
              aria-selected={section === id}
              aria-controls="style-panel"
              tabIndex={section === id ? 0 : -1}
              className={["style-tab", section === id ? "is-selected" : ""].filter(Boolean).join(" ")}
              onClick={() => onSection(id)}
              onKeyDown={onTabKey}
            >
              <LineIcon size={15}>{SECTION_ICONS[id]}</LineIcon>
              <span>{label}</span>
            </button>
          ))}
        </div>
        <div className="style-panel" role="tabpanel" id="style-panel" aria-labelledby={`style-tab-${section}`}>
          {section === "autoCleanup" ? <CleanupPanel {...props} /> : <TonePanel {...props} category={section} />}
        </div>
      </div>
    </div>
  );
}

function TonePanel({ category, preferences, onTone }: StyleState & { category: StyleCategory }) {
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

function CleanupPanel({ preferences, onLevel, autoFormatting, onToggleFormatting }: StyleState) {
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

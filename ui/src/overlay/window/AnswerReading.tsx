import type { Ref } from "react";
import { AnswerMarkdown, AnswerSources } from "../../assistant/AnswerMarkdown";
import { CardList, type SpeedTestHooks } from "../../assistant/cards/CardList";
import { hasSpeedTest, QuestionHeading } from "./answerParts";
import type { AnswerTurn, OverlayState } from "./controller";
import { LogoMark } from "./glyphs";

/** The answers one after another, and the question being worked on below them. */
export function AnswerReading(props: {
  turns: AnswerTurn[];
  pendingQuestion: string | null;
  workingPhrase: string | null;
  notch: boolean;
  measurementSystem: OverlayState["measurementSystem"];
  services: OverlayState["services"];
  speedTest: Omit<SpeedTestHooks, "baseUrl">;
  openUrl(url: string): void;
  readingRef: Ref<HTMLDivElement>;
}) {
  const { turns, pendingQuestion, services, notch } = props;
  return (
    <div className={`answer-reading${notch ? " answer-reading--notch" : ""}`} ref={props.readingRef}>
      {turns.map((turn) => {
        const speedTest = hasSpeedTest(turn);
        return (
          <section key={turn.turnId} className="answer-section" data-answer-section>
            {turn.userText && !speedTest && <QuestionHeading text={turn.userText} />}
            <CardList
              cards={turn.assistant.cards}
              measurementSystem={props.measurementSystem}
              turnId={turn.turnId}
              openUrl={props.openUrl}
              speedTest={{ ...props.speedTest, baseUrl: services.speedTestUrl }}
            />
            {!speedTest && <AnswerMarkdown markdown={turn.assistant.text} openUrl={props.openUrl} />}
            <AnswerSources
              citations={turn.assistant.citations}
              sourceUrl={turn.assistant.sourceUrl}
              redirectHost={services.groundingRedirectHost}
              openUrl={props.openUrl}
            />
          </section>
        );
      })}
      {pendingQuestion !== null && (
        <section className="answer-section answer-section--pending" data-answer-section aria-live="polite">
          {pendingQuestion && <QuestionHeading text={pendingQuestion} />}
          <div className="answer-working">
            <LogoMark size={13} />
            <span>{props.workingPhrase ?? "Working"}…</span>
          </div>
          <div className="answer-skeleton">
            <i />
            <i />
            <i />
          </div>
        </section>
      )}
    </div>
  );
}

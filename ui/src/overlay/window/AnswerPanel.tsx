import { useEffect, useLayoutEffect, useRef, type KeyboardEvent, type Ref } from "react";
import { firstAnswerLine } from "../../assistant/answerText";
import type { SpeedTestHooks } from "../../assistant/cards/CardList";
import { AnswerFooter, PastedAnswer } from "./AnswerFooter";
import { AnswerReading } from "./AnswerReading";
import { CloseButton, FoldButton, FollowUpHint, hasSpeedTest, questionCount } from "./answerParts";
import type { OverlayState } from "./controller";
import { LogoMark } from "./glyphs";

export interface AnswerPanelProps {
  state: Pick<
    OverlayState,
    | "turns"
    | "pendingQuestion"
    | "pastedResult"
    | "collapsed"
    | "followUpAllowed"
    | "commandHotkey"
    | "workingPhrase"
    | "answerCopied"
    | "pastedCopied"
    | "measurementSystem"
    | "services"
    | "speedTestIps"
    | "ipCopied"
  >;
  speedTest: Omit<SpeedTestHooks, "baseUrl">;
  copyIp(ip: string): void;
  notch: boolean;
  setCollapsed(collapsed: boolean): void;
  reset(): void;
  copy(text: string, which: "answer" | "pasted"): void;
  openUrl(url: string): void;
  focusWindow?(): void;
  frameRef?: Ref<HTMLDivElement>;
  glassRef?: Ref<HTMLDivElement>;
}

export function AnswerPanel(props: AnswerPanelProps) {
  const { turns, pendingQuestion, pastedResult, collapsed, followUpAllowed, commandHotkey, workingPhrase, answerCopied, pastedCopied, services } = props.state;
  const { notch, reset } = props;
  const n = questionCount(turns, pendingQuestion);
  const pastedView = pastedResult !== null && turns.length === 0;
  const last = turns.length > 0 ? turns[turns.length - 1] : null;
  const collapsedView = collapsed && last !== null && pendingQuestion === null;
  const lastIp = last && hasSpeedTest(last) ? (props.state.speedTestIps[last.turnId] ?? null) : null;
  const frame = useRef<HTMLDivElement | null>(null);
  const reading = useRef<HTMLDivElement | null>(null);
  const hadTurns = useRef(false);

  // When the first turn arrives, take the keyboard so Escape reaches the panel.
  useEffect(() => {
    const has = turns.length > 0;
    if (has && !hadTurns.current) {
      props.focusWindow?.();
      const id = requestAnimationFrame(() => frame.current?.focus({ preventScroll: true }));
      hadTurns.current = true;
      return () => cancelAnimationFrame(id);
    }
    hadTurns.current = has;
  }, [turns.length, props]);

  // The newest question starts at the top of the reading area, with room below it.
  const asking = pendingQuestion !== null;
  const lastTurnId = last?.turnId;
  useLayoutEffect(() => {
    const area = reading.current;
    if (!area) return;
    const sections = Array.from(area.querySelectorAll<HTMLElement>("[data-answer-section]"));
    for (const s of sections) s.style.minHeight = "";
    const lastSection = sections[sections.length - 1];
    if (lastSection && area.scrollHeight > area.clientHeight) {
      lastSection.style.minHeight = `${area.clientHeight}px`;
      area.scrollTop = lastSection.offsetTop - area.offsetTop;
    }
  }, [lastTurnId, collapsed, asking]);

  if (turns.length === 0 && pendingQuestion === null && !pastedView) return null;

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      reset();
    }
  };
  const setFrame = (el: HTMLDivElement | null) => {
    frame.current = el;
    if (typeof props.frameRef === "function") props.frameRef(el);
    else if (props.frameRef) (props.frameRef as { current: HTMLDivElement | null }).current = el;
  };

  if (collapsedView && last) {
    return (
      <div className={`answer-panel answer-panel--collapsed${notch ? " answer-panel--notch" : ""}`} ref={setFrame} tabIndex={-1} onKeyDown={onKeyDown} data-answer-panel>
        <div className="answer-glass" ref={props.glassRef}>
          <div className="answer-collapsed">
            <div className="answer-collapsed__text">
              <div className="answer-collapsed__question">
                {last.userText || "Assistant"}
                {n > 1 && <span className="answer-quiet"> · {n} questions</span>}
              </div>
              <div className="answer-collapsed__line">{firstAnswerLine(last.assistant.text)}</div>
            </div>
            <FoldButton expand onClick={() => props.setCollapsed(false)} />
            {followUpAllowed && <FollowUpHint hotkey={commandHotkey} compact />}
            <CloseButton reset={reset} />
          </div>
        </div>
      </div>
    );
  }

  return (
    <div className={`answer-panel${notch ? " answer-panel--notch" : ""}`} ref={setFrame} tabIndex={-1} onKeyDown={onKeyDown} data-answer-panel>
      <div className="answer-glass" ref={props.glassRef}>
        {!notch && (
          <div className="answer-header">
            <LogoMark size={15} />
            <span className="answer-header__title">{n > 1 ? `${n} questions` : "Assistant"}</span>
            <span className="answer-header__spacer" />
            {turns.length > 0 && pendingQuestion === null && <FoldButton expand={false} onClick={() => props.setCollapsed(true)} />}
            <CloseButton reset={reset} />
          </div>
        )}
        {pastedView && pastedResult ? (
          <PastedAnswer result={pastedResult} copied={pastedCopied} copy={(text) => props.copy(text, "pasted")} />
        ) : (
          <>
            <AnswerReading
              turns={turns}
              pendingQuestion={pendingQuestion}
              workingPhrase={workingPhrase}
              notch={notch}
              measurementSystem={props.state.measurementSystem}
              services={services}
              speedTest={props.speedTest}
              openUrl={props.openUrl}
              readingRef={reading}
            />
            <AnswerFooter
              pending={pendingQuestion !== null}
              notch={notch}
              followUpAllowed={followUpAllowed}
              commandHotkey={commandHotkey}
              lastIp={lastIp}
              ipCopied={props.state.ipCopied}
              answerCopied={answerCopied}
              reset={reset}
              collapse={() => props.setCollapsed(true)}
              copyIp={props.copyIp}
              copyAnswer={() => last && props.copy(last.assistant.text, "answer")}
            />
          </>
        )}
      </div>
    </div>
  );
}

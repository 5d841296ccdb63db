import type { ReactNode } from "react";
import type { UpdateOffer } from "../../updater/useUpdateOffer";
import { copiedText, derive, liveDrop, NO_AUDIO_TEXT, notchStatus, type OverlayState } from "./controller";
import { NotchIsland } from "./NotchIsland";

function notchLabel(s: OverlayState, answerShows: boolean): ReactNode | undefined {
  const d = derive(s);
  if (s.mode === "command") return "Assistant";
  if (s.mode === "follow-up") return answerShows ? "Follow-up" : "Assistant";
  if (s.mode === "translate")
    return (
      <>
        <span className="notch-label__quiet">To</span> {s.translateTarget || "another language"}
      </>
    );
  if (!answerShows) return undefined;
  if (d.active) return "Dictating";
  const n = s.turns.length + (s.pendingQuestion !== null ? 1 : 0);
  if (n > 1) return `${n} questions`;
  if (s.turns.length === 1 && s.turns[0].assistant.cards.some((c) => c.type === "speed_test")) return "Internet Speed Test";
  return "Assistant";
}

/** The overlay under a notch: the island, with the answer, a notice, an offer or live words below it. */
export function NotchLayout(props: {
  state: OverlayState;
  panel: ReactNode;
  recovery: ReactNode;
  offer: UpdateOffer | null;
  offerRef: React.RefObject<HTMLDivElement | null>;
  rowRef: React.RefObject<(HTMLDivElement & HTMLButtonElement) | null>;
  islandRef: React.RefObject<HTMLDivElement | null>;
  setCollapsed(c: boolean): void;
}) {
  const { state: s, offer } = props;
  const d = derive(s);
  const collapsedPanel = d.answerVisible && s.collapsed && s.turns.length > 0 && s.pendingQuestion === null;
  let body: ReactNode = null;
  let bodyWidth = 440;
  if (collapsedPanel) body = null;
  else if (d.answerVisible) {
    body = props.panel;
    bodyWidth = 560;
  } else if (props.recovery) body = props.recovery;
  else if (offer)
    body = (
      <div className="overlay-offer" ref={props.offerRef} data-overlay-update-offer>
        <span className="overlay-offer__text">{offer.error || `Sorvane ${offer.version} is ready`}</span>
        <button type="button" className="overlay-offer__button overlay-offer__button--quiet" onClick={offer.later}>
          Later
        </button>
        <button type="button" className="overlay-offer__button" onClick={offer.restart}>
          Update and Restart
        </button>
      </div>
    );
  else if (s.copiedKeys !== null) body = <div className="notch-notice" data-copied-notice>{copiedText(s.copiedKeys)}</div>;
  else if (s.noAudioHint || s.offlineNotice || s.runtimeNotice)
    body = <div className="notch-notice">{s.noAudioHint ? NO_AUDIO_TEXT : (s.offlineNotice ?? s.runtimeNotice)}</div>;
  else if (d.active && d.liveWordsOn && s.chunks.length > 0) {
    const drop = liveDrop(s.chunks);
    body = (
      <div className="notch-words" data-live-words>
        {drop.earlier && <span>{drop.earlier} </span>}
        <b>{drop.last}</b>
      </div>
    );
  }
  const label = notchLabel(s, d.answerVisible);
  return (
    <NotchIsland
      layout={s.layout}
      visible={d.islandVisible}
      label={label}
      labelWing={label === "Internet Speed Test" ? 176 : undefined}
      status={notchStatus(s)}
      frame={s.frame}
      body={body}
      bodyWidth={bodyWidth}
      onExpand={collapsedPanel ? () => props.setCollapsed(false) : undefined}
      rowRef={props.rowRef}
      islandRef={props.islandRef}
      translating={s.mode === "translate"}
      resting={d.resting}
    />
  );
}

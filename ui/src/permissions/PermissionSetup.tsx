// The first-run setup: it fills the main window while a required permission is missing and walks
// the required permissions one card at a time, then says Sorvane is ready.
import { useEffect, useRef, useState, type MouseEvent } from "react";
import { LogoMark } from "../kit";
import { rowText, setupText, type PermissionRow } from "./rows";
import { offOnThisDesktop, relaunchGuidance, rowButton } from "./section";
import { keyCaps, SETUP_HOLD_MS, setupStepId, stepCounter } from "./setup";
import type { PermissionWatch } from "./usePermissionWatcher";
import type { HotkeyIssue } from "../hotkeys/hotkeyStatus";
import "./setup.css";

export interface PermissionSetupProps {
  watch: PermissionWatch;
  hotkey: string;
  /** Set when the desktop refused the dictation hotkey: the ready screen says so instead of "Hold". */
  hotkeyIssue?: HotkeyIssue | null;
  /** Leaves the setup for the Shortcuts section of Settings. */
  onChooseHotkey?: () => void;
  onDismiss: () => void;
  onWindowDrag: (e: MouseEvent<HTMLElement>) => void;
}

/** The step on screen: follows the first missing row, holding a just-granted step for a moment. */
export function useShownStep(rows: readonly PermissionRow[]): string | null {
  const target = setupStepId(rows);
  const [shown, setShown] = useState<string | null>(target);
  const shownStatus = rows.find((r) => r.id === shown)?.status;

  useEffect(() => {
    if (shown === target) return;
    if (shown !== null && shownStatus === "granted") {
      const timer = setTimeout(() => setShown(target), SETUP_HOLD_MS);
      return () => clearTimeout(timer);
    }
    setShown(target);
  }, [shown, target, shownStatus]);

  return shown;
}

/** How long a card takes to leave, and then the next one to enter. */
export const CARD_FADE_MS = 240;
const READY = "ready";

const reducedMotion = () => typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;

/** The card on screen and whether it is on its way out: the old card leaves before the new one enters. */
function useCardOnScreen(wanted: string): { card: string; leaving: boolean } {
  const [card, setCard] = useState(wanted);
  const leaving = card !== wanted;
  useEffect(() => {
    if (!leaving) return;
    if (reducedMotion()) {
      setCard(wanted);
      return;
    }
    const timer = setTimeout(() => setCard(wanted), CARD_FADE_MS);
    return () => clearTimeout(timer);
  }, [leaving, wanted]);
  return { card, leaving };
}

export function PermissionSetup({ watch, hotkey, hotkeyIssue, onChooseHotkey, onDismiss, onWindowDrag }: PermissionSetupProps) {
  const rows = watch.rows ?? [];
  const shownId = useShownStep(rows);
  const { card, leaving } = useCardOnScreen(shownId ?? READY);
  const row = card === READY ? null : (rows.find((r) => r.id === card) ?? null);

  return (
    <div className="setup" data-permission-setup="">
      <div className="setup__drag" onMouseDown={(e) => e.button === 0 && onWindowDrag(e)} />
      <div className={["setup__card", leaving ? "is-leaving" : ""].filter(Boolean).join(" ")} key={card}>
        <div className="setup__icon" aria-hidden="true">
          <LogoMark size={40} />
        </div>
        {row ? <StepView row={row} rows={rows} pending={watch.pendingId} advance={watch.advance} notice={watch.notice} onDismiss={onDismiss} /> : <ReadyView hotkey={hotkey} issue={hotkeyIssue ?? null} onChoose={onChooseHotkey ?? onDismiss} onDismiss={onDismiss} />}
      </div>
    </div>
  );
}

function StepView({
  row,
  rows,
  pending,
  advance,
  notice,
  onDismiss,
}: {
  row: PermissionRow;
  rows: readonly PermissionRow[];
  pending: string | null;
  advance: (id: string) => Promise<void>;
  notice: string | null;
  onDismiss: () => void;
}) {
  const text = setupText(row);
  const counter = stepCounter(rows, row.id);
  const button = useRef<HTMLButtonElement>(null);
  const granted = row.status === "granted";
  useEffect(() => button.current?.focus(), [row.id]);

  const label =
    pending === row.id
      ? "Waiting for your answer…"
      : row.status === "denied" || row.status === "relaunchRequired"
        ? rowButton(row.status)!
        : text.allow;
  const path = rowText(row.id)?.path;
  const guidance =
    row.status === "denied" && path
      ? `Turn on Sorvane in ${path}.`
      : row.status === "denied" && path === ""
        ? offOnThisDesktop(row)
        : row.status === "relaunchRequired"
          ? relaunchGuidance()
          : "";

  return (
    <>
      {counter && <p className="setup__counter">{counter}</p>}
      <h1 className="setup__title">{text.title}</h1>
      <p className="setup__lead">{text.lead}</p>
      {text.reassurance && <p className="setup__reassurance">{text.reassurance}</p>}
      {granted ? (
        <p className="setup__granted" role="status">
          <svg width="18" height="18" viewBox="0 0 24 24" aria-hidden="true">
            <path d="M5 12.5l4.5 4.5L19 7.5" fill="none" stroke="currentColor" strokeWidth="2.4" strokeLinecap="round" strokeLinejoin="round" />
          </svg>
          {text.granted}
        </p>
      ) : (
        <button ref={button} type="button" className="kit-button is-primary setup__primary" disabled={pending !== null} onClick={() => void advance(row.id)}>
          {label}
        </button>
      )}
      <p className="setup__guidance" role={notice ? "alert" : undefined}>
        {notice ?? guidance}
      </p>
      <button type="button" className="setup__later" onClick={onDismiss}>
        Set Up Later
      </button>
    </>
  );
}

function Caps({ hotkey }: { hotkey: string }) {
  return (
    <>
      {keyCaps(hotkey).map((cap, i) => (
        <kbd key={i} className="keycap">
          {cap}
        </kbd>
      ))}
    </>
  );
}

function ReadyView({ hotkey, issue, onChoose, onDismiss }: { hotkey: string; issue: HotkeyIssue | null; onChoose: () => void; onDismiss: () => void }) {
  const button = useRef<HTMLButtonElement>(null);
  const refused = issue !== null;
  useEffect(() => button.current?.focus(), [refused]);
  if (issue) {
    const stands = issue.inEffect !== null && issue.inEffect !== issue.hotkey ? issue.inEffect : null;
    return (
      <>
        <h1 className="setup__title">Choose a dictation shortcut</h1>
        <p className="setup__lead" role="alert" data-setup-hotkey-issue>
          <Caps hotkey={issue.hotkey} /> {`does not work: ${issue.reason}.`}
          {stands ? (
            <>
              {" Hold "}
              <Caps hotkey={stands} />
              {" meanwhile."}
            </>
          ) : (
            " Choose other keys to start dictating."
          )}
        </p>
        <button ref={button} type="button" className="kit-button is-primary setup__primary" onClick={onChoose}>
          Choose Another Shortcut
        </button>
        <button type="button" className="setup__later" onClick={onDismiss}>
          Later
        </button>
      </>
    );
  }
  return (
    <>
      <h1 className="setup__title">Sorvane is ready</h1>
      <p className="setup__lead">
        Hold{" "}
        {keyCaps(hotkey).map((cap, i) => (
          <kbd key={i} className="keycap">
            {cap}
          </kbd>
        ))}{" "}
        in any app and start talking.
      </p>
      <button ref={button} type="button" className="kit-button is-primary setup__primary" onClick={onDismiss}>
        Start Using Sorvane
      </button>
    </>
  );
}

// The dialog every new meeting starts in: the user picks where it is transcribed and summarized,
// and the dialog makes sure the on-device engine can run the chosen mode first (offering its
// download, then following the engine's status until it is ready). A confirmed choice goes back to
// the Meetings page, which starts the recording or the import.
import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import type { CallResult } from "../bridge";
import { Icon } from "../kit";
import type { DesktopWords } from "../platform/desktopWords";
import type { MeetingMode } from "../store/rules";
import { pipelineById } from "../offline/pipelines";
import { setupProgress, type OfflineStatus } from "../offline/status";
import {
  consentText,
  isImportableLink,
  modeReadiness,
  modeTexts,
  purposeText,
  readinessLine,
  type ModeReadiness,
  type Purpose,
} from "./meetingMode";

export const ENGINE_FAILED = "Local AI couldn’t start.";
const LINK_EXAMPLE = "https://www.youtube.com/watch?v=…";

export interface MeetingModeDialogProps {
  purpose: Purpose;
  initialMode: MeetingMode;
  /** The engine's status as the window keeps it (re-read on "offline-status-changed"). */
  status: OfflineStatus;
  words: DesktopWords;
  /** Starts the on-device engine for meetings; a failure's text is shown in the dialog. */
  startEngine: (pack: string, download: boolean) => Promise<CallResult<null>>;
  onCancel: () => void;
  onConfirm: (mode: MeetingMode, link: string) => void;
}

type View = { kind: "choose" } | { kind: "consent"; pack: string; bytes: number } | { kind: "enabling"; pack: string };

const MODE_ICONS: Record<MeetingMode, "memory" | "speed" | "sync"> = { local: "memory", hybrid: "speed", cloud: "sync" };

export function MeetingModeDialog(props: MeetingModeDialogProps) {
  const { purpose, status, words } = props;
  const text = purposeText(purpose, words);
  const modes = useMemo(() => modeTexts(words), [words]);
  const [selected, setSelected] = useState<MeetingMode>(props.initialMode);
  const [link, setLink] = useState("");
  const [view, setView] = useState<View>({ kind: "choose" });
  const [error, setError] = useState<string | null>(null);
  const progressSeen = useRef(false);
  const confirmed = useRef(false);
  const dialog = useRef<HTMLDivElement>(null);
  const linkField = useRef<HTMLInputElement>(null);
  const titleId = useId();
  const latest = useRef(props);
  latest.current = props;

  const verdicts = useMemo(
    () => Object.fromEntries(modes.map((m) => [m.mode, modeReadiness(m.mode, status, words)])) as Record<MeetingMode, ModeReadiness>,
    [modes, status, words],
  );
  const verdict = verdicts[selected];
  const linkValid = purpose !== "link" || isImportableLink(link);
  const modeName = modes.find((m) => m.mode === selected)!.name;

  const confirm = (mode: MeetingMode) => {
    if (confirmed.current) return;
    confirmed.current = true;
    latest.current.onConfirm(mode, purpose === "link" ? link.trim() : "");
  };

  const enable = (pack: string, download: boolean) => {
    setError(null);
    progressSeen.current = false;
    setView({ kind: "enabling", pack });
    void latest.current.startEngine(pack, download).then((result) => {
      if (result.status === "error") setError(result.error);
    });
  };

  const mainAction = (mode: MeetingMode = selected) => {
    if (purpose === "link" && !isImportableLink(link)) {
      linkField.current?.focus();
      return;
    }
    const v = verdicts[mode];
    if (v.kind === "ready") confirm(mode);
    else if (v.kind === "start") enable(v.pack, false);
    else if (v.kind === "download") setView({ kind: "consent", pack: v.pack, bytes: v.bytes });
  };

  // While the engine is being enabled, every status it reports is looked at: the selected mode
  // ready confirms (once); a failure after any progress is shown.
  useEffect(() => {
    if (view.kind !== "enabling" || confirmed.current) return;
    if (verdicts[selected].kind === "ready") return confirm(selected);
    if (status.phase !== "failed" && status.phase !== "off") progressSeen.current = true;
    else if (status.phase === "failed" && progressSeen.current) setError(status.error || ENGINE_FAILED);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [status, view.kind]);

  // Each view starts with the focus on the link field (choosing a link) or on the dialog.
  useLayoutEffect(() => {
    if (view.kind === "choose" && purpose === "link") linkField.current?.focus();
    else dialog.current?.focus();
  }, [view.kind, purpose]);

  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      latest.current.onCancel();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const onChooseKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (view.kind !== "choose") return;
    const target = e.target as HTMLElement;
    const onCard = target === dialog.current || target.dataset.modeCard !== undefined;
    if (!onCard) return;
    const index = modes.findIndex((m) => m.mode === selected);
    if (e.key === "ArrowRight" || e.key === "ArrowLeft") {
      e.preventDefault();
      const next = modes[Math.min(modes.length - 1, Math.max(0, index + (e.key === "ArrowRight" ? 1 : -1)))]!.mode;
      setSelected(next);
      if (target !== dialog.current) (dialog.current?.querySelector(`[data-mode-card="${next}"]`) as HTMLElement | null)?.focus();
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (verdict.kind !== "unavailable") mainAction();
    }
  };

  let body;
  if (view.kind === "choose") {
    body = (
      <>
        <h2 id={titleId} className="mode-dialog__title">
          {text.title}
        </h2>
        <p className="mode-dialog__lead">{text.lead}</p>
        {purpose === "link" && (
          <input
            ref={linkField}
            className="mode-dialog__link"
            type="url"
            aria-label="Link to import"
            placeholder={LINK_EXAMPLE}
            spellCheck={false}
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            value={link}
            onChange={(e) => setLink(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== "Enter") return;
              e.preventDefault();
              if (verdict.kind !== "unavailable") mainAction();
            }}
          />
        )}
        <ModeCards
          modes={modes}
          verdicts={verdicts}
          selected={selected}
          onSelect={setSelected}
          onChoose={(mode) => {
            setSelected(mode);
            if (verdicts[mode].kind !== "unavailable") mainAction(mode);
          }}
        />
        <div className="mode-dialog__actions">
          <button type="button" className="kit-button is-secondary" onClick={props.onCancel}>
            Cancel
          </button>
          <button
            type="button"
            className="kit-button is-primary"
            disabled={verdict.kind === "unavailable" || !linkValid}
            onClick={() => mainAction()}
          >
            {verdict.kind === "download" ? "Continue" : text.main}
          </button>
        </div>
      </>
    );
  } else if (view.kind === "consent") {
    const consent = consentText(modeName, view.pack, view.bytes, words);
    body = (
      <>
        <h2 id={titleId} className="mode-dialog__title">
          Set up local AI?
        </h2>
        <p className="mode-dialog__lead">{consent.text}</p>
        <ul className="mode-dialog__facts">
          {consent.facts.map((fact) => (
            <li key={fact}>
              <Icon name="check" size={14} />
              {fact}
            </li>
          ))}
        </ul>
        <div className="mode-dialog__actions">
          <button type="button" className="kit-button is-secondary" onClick={props.onCancel}>
            Cancel
          </button>
          <button type="button" className="kit-button is-secondary" onClick={() => setView({ kind: "choose" })}>
            Not now
          </button>
          <button type="button" className="kit-button is-primary" onClick={() => enable(view.pack, true)}>
            Download and set up
          </button>
        </div>
      </>
    );
  } else {
    const progress = setupProgress(status);
    const heading = error ? "Local AI didn’t start" : status.phase === "downloading" ? "Downloading local AI…" : "Enabling local AI…";
    const showBar = !error && progress.percent !== null;
    body = (
      <>
        <div className={`mode-dialog__bars${error ? " is-still" : ""}`} aria-hidden="true">
          {[0, 1, 2, 3, 4].map((i) => (
            <span key={i} style={{ animationDelay: `${i * 0.12}s` }} />
          ))}
        </div>
        <h2 id={titleId} className="mode-dialog__title is-centred">
          {heading}
        </h2>
        <p className="mode-dialog__lead is-centred" role="status">
          {error ?? (progress.detail || `Starting ${pipelineById(view.pack)?.name ?? "local AI"}…`)}
        </p>
        {showBar && (
          <div className="mode-dialog__progress" role="progressbar" aria-label="Download" aria-valuenow={progress.percent!}>
            <span style={{ width: `${progress.percent}%` }} />
          </div>
        )}
        <div className="mode-dialog__actions">
          <button type="button" className="kit-button is-secondary" onClick={props.onCancel}>
            {error ? "Close" : "Cancel"}
          </button>
          {error && (
            <>
              <button
                type="button"
                className="kit-button is-secondary"
                onClick={() => {
                  setError(null);
                  setView({ kind: "choose" });
                }}
              >
                Choose another
              </button>
              <button type="button" className="kit-button is-primary" onClick={() => enable(view.pack, true)}>
                Try again
              </button>
            </>
          )}
        </div>
      </>
    );
  }

  return createPortal(
    <div
      className="kit-scrim mode-dialog__scrim"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget && view.kind === "choose") props.onCancel();
      }}
    >
      <div
        ref={dialog}
        className={`mode-dialog is-${view.kind}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        data-purpose={purpose}
        onKeyDown={onChooseKey}
      >
        {body}
      </div>
    </div>,
    document.body,
  );
}

function ModeCards(props: {
  modes: ReturnType<typeof modeTexts>;
  verdicts: Record<MeetingMode, ModeReadiness>;
  selected: MeetingMode;
  onSelect: (mode: MeetingMode) => void;
  onChoose: (mode: MeetingMode) => void;
}) {
  const { modes, verdicts, selected } = props;
  const group = useRef<HTMLDivElement>(null);
  const [slot, setSlot] = useState<{ left: number; width: number; height: number } | null>(null);
  // The highlight slides to the selected card.
  useLayoutEffect(() => {
    const card = group.current?.querySelector<HTMLElement>(`[data-mode-card="${selected}"]`);
    if (card) setSlot({ left: card.offsetLeft, width: card.offsetWidth, height: card.offsetHeight });
  }, [selected]);

  return (
    <div ref={group} className="mode-cards" role="radiogroup" aria-label="Where it’s transcribed">
      {slot && <span className="mode-cards__highlight" style={{ transform: `translateX(${slot.left}px)`, width: slot.width, height: slot.height }} />}
      {modes.map((m) => {
        const v = verdicts[m.mode];
        const unavailable = v.kind === "unavailable";
        const on = m.mode === selected;
        return (
          <button
            key={m.mode}
            type="button"
            role="radio"
            aria-checked={on}
            aria-disabled={unavailable || undefined}
            disabled={unavailable}
            tabIndex={on ? 0 : -1}
            data-mode-card={m.mode}
            className={["mode-card", on ? "is-selected" : "", unavailable ? "is-unavailable" : ""].filter(Boolean).join(" ")}
            onClick={() => props.onSelect(m.mode)}
            onDoubleClick={() => props.onChoose(m.mode)}
          >
            <span className="mode-card__icon">
              <Icon name={MODE_ICONS[m.mode]} size={18} />
            </span>
            <span className="mode-card__name">{m.name}</span>
            <span className="mode-card__line">{m.line}</span>
            <span className="mode-card__points">
              {m.pros.map((p) => (
                <span key={p} className="mode-card__pro">
                  <Icon name="check" size={12} />
                  {p}
                </span>
              ))}
              {m.cons.map((c) => (
                <span key={c} className="mode-card__con">
                  <span className="mode-card__dash" aria-hidden="true">
                    –
                  </span>
                  {c}
                </span>
              ))}
            </span>
            <span className={`mode-card__status is-${v.kind}`}>{readinessLine(m.mode, v)}</span>
          </button>
        );
      })}
    </div>
  );
}

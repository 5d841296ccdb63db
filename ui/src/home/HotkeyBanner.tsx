// Home's word on a dictation hotkey the desktop refused: the keys the user chose do not start a
// dictation, why, what does instead, and the way to choose others.
import type { HotkeyIssue, HotkeyStatus } from "../hotkeys/hotkeyStatus";
import { wayWords } from "../hotkeys/hotkeyWay";
import { keyCaps } from "../hotkeys/hotkeys";

function Caps({ hotkey }: { hotkey: string }) {
  return (
    <span className="hotkey-banner__keys">
      {keyCaps(hotkey).map((cap, i) => (
        <kbd key={i} className="keycap">
          {cap}
        </kbd>
      ))}
    </span>
  );
}

export function HotkeyBanner({ issue, onChoose }: { issue: HotkeyIssue; onChoose: () => void }) {
  return (
    <div className="hotkey-banner" role="alert" data-hotkey-banner={issue.role}>
      <div className="hotkey-banner__text">
        <strong>Your dictation shortcut is not active.</strong> <Caps hotkey={issue.hotkey} />
        {` does not work: ${issue.reason}.`}
        {issue.inEffect !== null && issue.inEffect !== issue.hotkey ? (
          <>
            {" Hold "}
            <Caps hotkey={issue.inEffect} />
            {" to dictate meanwhile."}
          </>
        ) : (
          " Nothing starts a dictation until you choose other keys."
        )}
      </div>
      <button type="button" className="kit-button is-primary" onClick={onChoose}>
        Choose Another Shortcut
      </button>
    </div>
  );
}

/** Home's word where the desktop's own shortcuts must run Sorvane's hotkeys: what to do, and where. */
export function HotkeyWayBanner({ status, onSetUp }: { status: HotkeyStatus; onSetUp: () => void }) {
  const words = wayWords(status);
  if (!words || status.way !== "command") return null;
  return (
    <div className="hotkey-banner" role="status" data-hotkey-way-banner={status.desktop || "other"}>
      <div className="hotkey-banner__text">
        <strong>{words.title}.</strong> {words.text}
      </div>
      <button type="button" className="kit-button is-primary" onClick={onSetUp}>
        Set Up Shortcuts
      </button>
    </div>
  );
}

// Shortcuts: the three role hotkeys with recording and reset, "Act on selected text", the
// notices of automatic switches and the conflict alerts with their fixes. Everything it shows
// and does comes from the main window's shortcuts state (shortcuts/useShortcuts.ts).
import { Fragment } from "react";
import { Icon, InfoTooltip, SettingRow, SettingsSection, ToggleSwitch } from "../../kit";
import { hotkeySymbols, keyCaps, ROLES, roleInfo, sectionSubtitle, type HotkeyConflict, type RoleInfo } from "../../hotkeys/hotkeys";
import type { HotkeyIssue } from "../../hotkeys/hotkeyStatus";
import { HotkeyWayPanel } from "../shortcuts/HotkeyWayPanel";
import type { ShortcutsState } from "../shortcuts/useShortcuts";
import type { SectionProps } from "./props";
import { desktopWords } from "../../platform/desktopWords";

export function KeyCaps({ hotkey }: { hotkey: string }) {
  return (
    <span className="fs-keys" aria-label={hotkey} data-hotkey={hotkey}>
      {keyCaps(hotkey).map((cap, i) => (
        <kbd key={i} className="fs-key">
          {cap}
        </kbd>
      ))}
    </span>
  );
}

const selectionHelp = () =>
  `When on, holding the dictation hotkey while text is selected copies that text (${desktopWords().shortcut("C")}) and may route the session through AI powered actions instead of plain dictation.\n\nWhen off (default), the dictation hotkey is always plain dictation with no copy step on press. Use the Command hotkey for AI rewrites or answers on a selection.`;

function SwitchNotice({ notice, shortcuts }: { notice: HotkeyConflict; shortcuts: ShortcutsState }) {
  return (
    <div className="shortcut-alert is-info" role="status" data-shortcut-notice={notice.role}>
      <div className="shortcut-alert__title">{`${roleInfo(notice.role).noticeLabel} shortcut changed`}</div>
      <p className="shortcut-alert__text">
        <KeyCaps hotkey={notice.hotkey} />
        {" is also used by "}
        {notice.owner}
        {", so Sorvane now uses"} <KeyCaps hotkey={notice.suggestion ?? ""} />.
      </p>
      <div className="shortcut-alert__actions">
        <button type="button" className="kit-button" onClick={() => shortcuts.undoSwitch(notice)}>
          Undo
        </button>
        <button type="button" className="kit-button" onClick={() => shortcuts.dismissNotice(notice)}>
          OK
        </button>
      </div>
    </div>
  );
}

function ConflictAlert({ conflict, shortcuts }: { conflict: HotkeyConflict; shortcuts: ShortcutsState }) {
  const label = roleInfo(conflict.role).noticeLabel;
  const overlap = conflict.inAppAction !== null;
  const previous = shortcuts.previous[conflict.role];
  return (
    <div
      className={["shortcut-alert", overlap ? "is-info" : "is-warning"].join(" ")}
      role={overlap ? "status" : "alert"}
      data-shortcut-conflict={conflict.role}
    >
      <div className="shortcut-alert__title">{`${label} shortcut ${overlap ? "overlap" : "conflict"}`}</div>
      {overlap ? (
        <p className="shortcut-alert__text">
          {"In "}
          <strong>{conflict.owner}</strong>
          {", "}
          <KeyCaps hotkey={conflict.hotkey} /> {conflict.inAppAction}
          {". Sorvane takes that key press first, so it won't work there."}
        </p>
      ) : (
        <p className="shortcut-alert__text">
          <KeyCaps hotkey={conflict.hotkey} />
          {" is also used by "}
          <strong>{conflict.owner}</strong>
          {", so the key press may go there instead of Sorvane."}
        </p>
      )}
      {conflict.suggestion && (
        <p className="shortcut-alert__text">
          {"Suggested: "}
          <KeyCaps hotkey={conflict.suggestion} />
          {`, which nothing else on ${desktopWords().thisComputer} appears to use.`}
        </p>
      )}
      <div className="shortcut-alert__actions">
        {conflict.suggestion && (
          <button type="button" className="kit-button is-primary" onClick={() => shortcuts.applySuggestion(conflict)}>
            {`Use ${hotkeySymbols(conflict.suggestion)} instead`}
          </button>
        )}
        <button type="button" className="kit-button" onClick={() => shortcuts.keep(conflict)}>
          Keep anyway
        </button>
        {previous !== undefined && (
          <button type="button" className="kit-button" title={`Go back to ${hotkeySymbols(previous)}`} onClick={() => shortcuts.goBack(conflict.role)}>
            Cancel
          </button>
        )}
      </div>
    </div>
  );
}

/**
 * A hotkey the desktop refused: it is named as not working, with why, what works in its place, and
 * a way to choose another (the suggestion of a known clash first).
 */
function InactiveAlert({ issue, conflict, shortcuts }: { issue: HotkeyIssue; conflict?: HotkeyConflict; shortcuts: ShortcutsState }) {
  const suggestion = conflict?.suggestion ?? null;
  return (
    <div className="shortcut-alert is-warning" role="alert" data-shortcut-inactive={issue.role}>
      <div className="shortcut-alert__title">{`${roleInfo(issue.role).noticeLabel} shortcut not active`}</div>
      <p className="shortcut-alert__text">
        <KeyCaps hotkey={issue.hotkey} />
        {` does not work: ${issue.reason}.`}
        {issue.inEffect !== null && issue.inEffect !== issue.hotkey ? (
          <>
            {" "}
            <KeyCaps hotkey={issue.inEffect} />
            {" works in its place."}
          </>
        ) : (
          ` Nothing starts ${roleInfo(issue.role).buttonLabel} until you choose other keys.`
        )}
      </p>
      <div className="shortcut-alert__actions">
        {suggestion && conflict && (
          <button type="button" className="kit-button is-primary" onClick={() => shortcuts.applySuggestion(conflict)}>
            {`Use ${hotkeySymbols(suggestion)} instead`}
          </button>
        )}
        <button type="button" className={["kit-button", suggestion ? "" : "is-primary"].filter(Boolean).join(" ")} onClick={() => shortcuts.toggleRecording(issue.role)}>
          Choose Another Shortcut
        </button>
      </div>
    </div>
  );
}

function HotkeyControl({ role, shortcuts }: { role: RoleInfo; shortcuts: ShortcutsState }) {
  const recording = shortcuts.recording === role.id;
  const hotkey = shortcuts.hotkeys[role.id];
  return (
    <span className="shortcut-control" data-hotkey-role={role.id}>
      {recording ? <span className="shortcut-control__listening">Listening (up to 3 keys)…</span> : <KeyCaps hotkey={hotkey} />}
      {!recording && hotkey !== shortcuts.defaults[role.id] && (
        <button
          type="button"
          className="icon-button"
          title="Reset to default"
          aria-label={`Reset ${role.buttonLabel} shortcut to default`}
          onClick={() => shortcuts.reset(role.id)}
        >
          <Icon name="undo" size={16} />
        </button>
      )}
      <button
        type="button"
        className={["icon-button", recording ? "is-active" : ""].filter(Boolean).join(" ")}
        title={recording ? "Cancel" : "Change shortcut"}
        aria-label={recording ? `Cancel changing ${role.buttonLabel} shortcut` : `Change ${role.buttonLabel} shortcut`}
        onClick={() => shortcuts.toggleRecording(role.id)}
      >
        <Icon name={recording ? "close" : "pencil"} size={16} />
      </button>
    </span>
  );
}

export function ShortcutsSection({ settings, state, shortcuts }: SectionProps) {
  if (!shortcuts) return null;
  const subtitle = sectionSubtitle(shortcuts.attention);
  const row = (role: RoleInfo) => (
    <SettingRow key={role.id} title={role.title} description={role.description} control={<HotkeyControl role={role} shortcuts={shortcuts} />} />
  );
  return (
    <div className="settings-section-body" data-settings-section="shortcuts">
      <SettingsSection title="Keyboard shortcuts" subtitle={subtitle.text} subtitleTone={subtitle.warning ? "warning" : undefined}>
        <HotkeyWayPanel statuses={shortcuts.statuses} />
        {shortcuts.notices.map((notice) => (
          <SwitchNotice key={`${notice.role}:${notice.hotkey}`} notice={notice} shortcuts={shortcuts} />
        ))}
        {shortcuts.issues.map((issue) => (
          <InactiveAlert
            key={`inactive:${issue.role}`}
            issue={issue}
            conflict={shortcuts.conflicts.find((c) => c.role === issue.role && c.hotkey === issue.hotkey)}
            shortcuts={shortcuts}
          />
        ))}
        {shortcuts.conflicts
          .filter((conflict) => !shortcuts.issues.some((issue) => issue.role === conflict.role))
          .map((conflict) => (
            <ConflictAlert key={`${conflict.role}:${conflict.hotkey}:${conflict.owner}`} conflict={conflict} shortcuts={shortcuts} />
          ))}
        {shortcuts.fnRefused && (
          <div className="shortcut-alert is-warning" role="alert">
            <p className="shortcut-alert__text">The Fn key can't be used as a shortcut on this computer. Choose other keys.</p>
          </div>
        )}
        {ROLES.map((role) => (
          <Fragment key={role.id}>
            {row(role)}
            {role.id === "dictation" && (
              <SettingRow
                title="Act on selected text"
                description="Off by default. When on, holding the dictation shortcut with text selected can run AI actions on that selection instead of plain dictation."
                control={
                  <span className="shortcut-control">
                    <InfoTooltip text={selectionHelp()} />
                    <ToggleSwitch
                      active={settings.dictationPromotesWithSelection}
                      label="Act on selected text"
                      onToggle={(next) => void state.write("dictationPromotesWithSelection", next)}
                    />
                  </span>
                }
              />
            )}
          </Fragment>
        ))}
      </SettingsSection>
    </div>
  );
}

// The Shortcuts page's word on how the desktop hands Sorvane its hotkeys, and what the person does
// about it: nothing for key grabs; allow the desktop portal's request; or add the desktop's own
// shortcuts that run Sorvane's hotkey command (GNOME: one button; sway and Hyprland: lines to copy).
import { useEffect, useState } from "react";
import { invoke } from "../../bridge";
import type { HotkeyStatus } from "../../hotkeys/hotkeyStatus";
import { wayWords } from "../../hotkeys/hotkeyWay";

interface Setup {
  lines: string[];
  canAdd: boolean;
}

export function HotkeyWayPanel({ statuses }: { statuses: HotkeyStatus[] | null }) {
  const dictation = statuses?.find((s) => s.role === "dictation") ?? null;
  const words = dictation ? wayWords(dictation) : null;
  const command = dictation?.way === "command";
  const [setup, setSetup] = useState<Setup | null>(null);
  const [added, setAdded] = useState<"idle" | "adding" | "added" | string>("idle");
  const [copied, setCopied] = useState(false);
  const key = JSON.stringify(statuses?.map((s) => s.inEffect) ?? []);

  useEffect(() => {
    if (!command) return;
    let live = true;
    invoke("hotkey_desktop_setup").then(
      (answer) => live && setSetup(answer),
      () => live && setSetup(null),
    );
    return () => {
      live = false;
    };
  }, [command, key]);

  if (!dictation || !words) return null;
  const add = () => {
    setAdded("adding");
    invoke("hotkey_desktop_add").then(
      () => setAdded("added"),
      (e: unknown) => setAdded(e instanceof Error ? e.message : String((e as { message?: string })?.message ?? e)),
    );
  };
  const copy = () => {
    if (!setup) return;
    void navigator.clipboard?.writeText(setup.lines.join("\n")).then(() => setCopied(true), () => {});
  };
  const fallbackCommands = command && setup && !setup.canAdd && setup.lines.length === 0;
  return (
    <div className="shortcut-alert is-info" role="status" data-hotkey-way={dictation.way} data-hotkey-desktop={dictation.desktop}>
      <div className="shortcut-alert__title">{words.title}</div>
      <p className="shortcut-alert__text">{words.text}</p>
      {command && setup && setup.lines.length > 0 && (
        <pre className="shortcut-lines" data-hotkey-lines>
          {setup.lines.join("\n")}
        </pre>
      )}
      {fallbackCommands && (
        <pre className="shortcut-lines" data-hotkey-lines>
          {["dictation", "command", "translate"].map((role) => `sorvane --hotkey ${role} toggle`).join("\n")}
        </pre>
      )}
      {typeof added === "string" && !["idle", "adding", "added"].includes(added) && (
        <p className="shortcut-alert__text" role="alert">{`Sorvane couldn't add them: ${added}`}</p>
      )}
      <div className="shortcut-alert__actions">
        {command && setup?.canAdd && (
          <button type="button" className="kit-button is-primary" disabled={added === "adding" || added === "added"} onClick={add}>
            {added === "added" ? "Added to GNOME's Shortcuts" : "Add to GNOME's Shortcuts"}
          </button>
        )}
        {command && setup && setup.lines.length > 0 && (
          <button type="button" className="kit-button" onClick={copy}>
            {copied ? "Copied" : "Copy Lines"}
          </button>
        )}
      </div>
    </div>
  );
}

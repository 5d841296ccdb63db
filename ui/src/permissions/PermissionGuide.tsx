// The permission guide: a small card beside System Settings naming the switch to turn on. It
// checks once a second, shows that it is done once the permission is on and then closes itself
// (bringing Sorvane back); it also closes when the user quits System Settings.
import { useEffect, useRef, useState } from "react";
import { invoke } from "../bridge";
import { LogoMark } from "../kit";
import { startWindowDrag } from "../platform/windowDrag";
import { afterCheck, GUIDE_CHECK_MS, GUIDE_DONE_CLOSE_MS, type GuideCheck } from "./guide";
import { parseRows, ROW_TEXT, type PermissionRow } from "./rows";
import "./permissions.css";

export interface GuidePort {
  rows(): Promise<PermissionRow[]>;
  settingsOpen(): Promise<boolean>;
  close(returnToSorvane: boolean): Promise<void>;
}

export const bridgeGuidePort: GuidePort = {
  rows: async () => parseRows(await invoke("get_platform_permissions_status")),
  settingsOpen: () => invoke("system_settings_open"),
  close: async (returnToSorvane) => void (await invoke("close_permission_guide", { returnToSorvane })),
};

export function PermissionGuideWindow() {
  return <PermissionGuide id={decodeURIComponent(window.location.hash.replace(/^#/, ""))} port={bridgeGuidePort} />;
}

export function PermissionGuide({ id, port }: { id: string; port: GuidePort }) {
  const [done, setDone] = useState(false);
  const check = useRef<GuideCheck>({ done: false, goneChecks: 0 });
  const text = ROW_TEXT[id];

  useEffect(() => {
    if (!text) return;
    let live = true;
    let closeTimer: ReturnType<typeof setTimeout> | undefined;
    const close = (back: boolean) => port.close(back).catch((failure: unknown) => console.warn("Permission guide close failed", failure));
    const run = async () => {
      try {
        const [rows, open] = await Promise.all([port.rows(), port.settingsOpen()]);
        if (!live) return;
        const [next, verdict] = afterCheck(check.current, id, rows, open);
        check.current = next;
        if (verdict === "done") {
          setDone(true);
          closeTimer = setTimeout(() => void close(true), GUIDE_DONE_CLOSE_MS);
        } else if (verdict === "close") void close(false);
      } catch (failure) {
        console.warn("Permission guide check failed", failure);
      }
    };
    void run();
    const timer = setInterval(() => void run(), GUIDE_CHECK_MS);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") void close(false);
    };
    window.addEventListener("keydown", onKey);
    return () => {
      live = false;
      clearInterval(timer);
      clearTimeout(closeTimer);
      window.removeEventListener("keydown", onKey);
    };
  }, [id, port, text]);

  // An id this version has no words for: the window stays an empty panel until it is closed.
  if (!text) return <div data-window-view="permission-guide" className="guide is-empty" />;
  const name = text.automation ? text.title : "Sorvane";

  return (
    <div data-window-view="permission-guide" className="guide" onMouseDown={(e) => startWindowDrag(e)}>
      {done ? (
        <div className="guide__done" role="status">
          <svg className="guide__check" width="44" height="44" viewBox="0 0 44 44" aria-hidden="true">
            <circle cx="22" cy="22" r="20" fill="none" stroke="#34c759" strokeWidth="2.5" />
            <path d="M13 22.5l6 6 12-13" fill="none" stroke="#34c759" strokeWidth="3" strokeLinecap="round" strokeLinejoin="round" />
          </svg>
          <h1>{text.done}</h1>
          <p>Returning to Sorvane…</p>
        </div>
      ) : (
        <>
          <header className="guide__head">
            <div>
              <h1>Turn on {name}</h1>
              <p>{text.path}</p>
            </div>
            <button type="button" className="guide__close" aria-label="Close guide" onClick={() => void port.close(false)}>
              <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
                <path d="M1 1l8 8M9 1L1 9" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
              </svg>
            </button>
          </header>
          <div className="guide__picture" aria-hidden="true">
            <div className="guide__row">
              <span className="guide__app">
                <LogoMark size={12} />
              </span>
              <span>Sorvane</span>
              {!text.automation && <span className="guide__switch" />}
            </div>
            {text.automation && (
              <div className="guide__row is-indented">
                <span>{text.title}</span>
                <span className="guide__switch" />
              </div>
            )}
          </div>
          <ol className="guide__steps">
            <li>Find Sorvane in the list.</li>
            <li>{text.automation ? `Turn on ${text.title} under it.` : "Turn on the switch next to it."}</li>
          </ol>
          <p className="guide__foot">
            {id === "accessibility" || id === "inputMonitoring" ? "macOS may ask for your password. " : ""}This closes on its own once it’s on.
          </p>
        </>
      )}
    </div>
  );
}

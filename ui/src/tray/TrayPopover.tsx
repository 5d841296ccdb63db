// The menu-bar popover: the 30-day time-saved card, the quick toggles, Zoviririz, recent
// dictations with copy and spelling fixes, the input device, updates, Settings and Quit. It sizes
// its own window to what it shows, and hides when it loses focus.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { emit, invoke, listen } from "../bridge";
import { SETTING_CHANGED, parseSettingChange, settingsStore } from "../store/settingsStore";
import { Switch } from "../kit";
import type { HomeMetrics } from "../home/metrics";
import { SNAPSHOT_REFRESH, SNAPSHOT_UPDATED } from "../home/useDodoMetrics";
import { TrayCheckRow, TrayUpdateButton } from "../updater/UpdateControls";
import { useReadyUpdate } from "../updater/updates";
import { desktopWords, launcherSwitchWords, musicPauseWords, topOverlayWords } from "../platform/desktopWords";
import { useZoviririzStatus } from "../offline/useZoviririzStatus";
import { ZoviririzPopoverRow } from "../offline/ZoviririzEntry";
import "../offline/zoviririz.css";
import { DevicePage } from "./DevicePage";
import { Row } from "./menuRows";
import { SAVED, savePopoverSetting } from "./popoverSave";
import { RecentPage } from "./RecentPage";
import { readStats, TimeSavedCard } from "./TimeSavedCard";
import { TOGGLES, type ToggleKey } from "./toggles";
import "./tray.css";

export function TrayPopover() {
  const [signedIn, setSignedIn] = useState(false);
  const [stats, setStats] = useState<HomeMetrics | undefined>(readStats);
  const [toggles, setToggles] = useState<Record<ToggleKey, boolean>>(
    () => Object.fromEntries(TOGGLES.map((t) => [t.key, t.fallback])) as Record<ToggleKey, boolean>,
  );
  const [device, setDevice] = useState<string | null>(null);
  const [sub, setSub] = useState<"recent" | "device" | null>(null);
  const ready = useReadyUpdate();
  const zoviririz = useZoviririzStatus();
  const shown = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const html = document.documentElement.style.background;
    const body = document.body.style.background;
    document.documentElement.style.background = "transparent";
    document.body.style.background = "transparent";
    invoke("has_account_session").then((v) => setSignedIn(v === true), () => setSignedIn(false));
    const store = settingsStore();
    void (async () => {
      const values: Partial<Record<ToggleKey, boolean>> = {};
      for (const t of TOGGLES) {
        let v = await store.get(t.key).catch(() => undefined);
        if (t.key === "showLiveTranscriptBubble" && typeof v !== "boolean") {
          v = (await store.get("devVisualizerPosition").catch(() => undefined)) === "bottom";
        }
        values[t.key] = typeof v === "boolean" ? v : t.fallback;
      }
      setToggles((old) => ({ ...old, ...values }));
      const d = await store.get("inputDevice").catch(() => null);
      setDevice(typeof d === "string" ? d : null);
    })();
    const stops = [
      listen("account-session-changed", (e) => {
        setSignedIn(e.payload?.signedIn === true);
        setSub(null);
      }),
      listen(SNAPSHOT_UPDATED, () => setStats(readStats())),
      listen(SETTING_CHANGED, (e) => {
        const change = parseSettingChange(e.payload);
        if (!change) return;
        if (TOGGLES.some((t) => t.key === change.key) && typeof change.value === "boolean") {
          setToggles((old) => ({ ...old, [change.key]: change.value as boolean }));
        }
        if (change.key === "inputDevice" && (change.value === null || typeof change.value === "string")) setDevice(change.value);
      }),
    ];
    const focus = () => {
      setStats(readStats());
      void emit(SNAPSHOT_REFRESH, null).catch(() => {});
    };
    window.addEventListener("focus", focus);
    return () => {
      document.documentElement.style.background = html;
      document.body.style.background = body;
      window.removeEventListener("focus", focus);
      for (const s of stops) void s.then((un) => un()).catch(() => {});
    };
  }, []);

  useLayoutEffect(() => {
    const el = shown.current;
    if (!el) return;
    const width = signedIn ? 280 : 320;
    const send = () =>
      invoke("resize_tray_popover", { width, height: Math.ceil(el.getBoundingClientRect().height) + 2 }).catch((e) =>
        console.error("resize_tray_popover failed", e),
      );
    void send();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => void send());
    observer.observe(el);
    return () => observer.disconnect();
  }, [signedIn, sub]);

  /** Saves a choice; a refused one is shown as the store holds it and announced to nobody. */
  const write = async (key: string, value: unknown) => {
    const held = await savePopoverSetting(settingsStore(), emit, key, value);
    if (held === SAVED) return;
    if (key === "inputDevice") {
      if (held === null || typeof held === "string") setDevice(held);
    } else {
      setToggles((old) => ({ ...old, [key]: typeof held === "boolean" ? held : value !== true }));
    }
  };

  const openSettings = async (section: string | null) => {
    await invoke("open_settings_window").catch(() => {});
    // Showing the main window takes the focus, and the popover hides when it loses it.
    void emit("open-settings", section === null ? null : { section });
  };

  // The main window shows the Zoviririz page; taking the focus there hides the popover.
  const openZoviririz = async () => {
    await invoke("open_settings_window").catch(() => {});
    void emit("open-zoviririz-settings", null);
  };

  const quit = () => void invoke("quit_app").catch(() => {});

  if (!signedIn) {
    return (
      <div data-window-view="tray-popover" className="tray">
        <div className="tray-glass" ref={shown}>
          <TrayUpdateButton ready={ready} />
          <div className="tray-section">Signed Out</div>
          <p className="tray-signed-out">Open Sorvane to sign in and use {desktopWords().statusArea} controls.</p>
          <div className="tray-menu">
            <Row label="Quit" value="" onClick={quit} />
          </div>
        </div>
      </div>
    );
  }

  return (
    <div data-window-view="tray-popover" className="tray">
      {sub === "recent" ? (
        <div className="tray-glass" ref={shown}><RecentPage signedIn={signedIn} onBack={() => setSub(null)} /></div>
      ) : sub === "device" ? (
        <div className="tray-glass" ref={shown}>
          <DevicePage onBack={() => setSub(null)} chosen={device} choose={(d) => { setDevice(d); void write("inputDevice", d); setSub(null); }} />
        </div>
      ) : (
        <div className="tray-glass" ref={shown}>
          {stats && <TimeSavedCard stats={stats} />}
          <TrayUpdateButton ready={ready} />
          {["Notch", "Sound", "Extras"].map((section) => (
            <div key={section}>
              <div className="tray-section">{section === "Notch" ? topOverlayWords().heading : section}</div>
              {TOGGLES.filter((t) => t.section === section).map((listed) => {
                const t =
                  listed.key === "showInDock"
                    ? { ...listed, label: launcherSwitchWords().title, tip: launcherSwitchWords().tip }
                    : listed.key === "muteMusic"
                      ? { ...listed, tip: musicPauseWords().tip }
                      : listed;
                return (
                <label key={t.key} className="tray-toggle" title={t.tip}>
                  <span>{t.label}</span>
                  <Switch
                    checked={toggles[t.key]}
                    onChange={(v: boolean) => {
                      setToggles((old) => ({ ...old, [t.key]: v }));
                      void write(t.key, v);
                    }}
                    label={t.label}
                  />
                </label>
                );
              })}
            </div>
          ))}
          <div className="tray-divider" />
          <ZoviririzPopoverRow state={zoviririz} onOpen={() => void openZoviririz()} />
          <div className="tray-divider" />
          <div className="tray-menu">
            <Row label="Recent dictations" onClick={() => setSub("recent")} />
            <Row label="Input Device" value={device ?? "System Default"} onClick={() => setSub("device")} />
          </div>
          <div className="tray-divider" />
          <div className="tray-menu">
            <TrayCheckRow ready={ready} />
            <Row label="Settings…" value="" onClick={() => void openSettings(null)} />
            <Row label="Quit" value="" onClick={quit} />
          </div>
        </div>
      )}
    </div>
  );
}

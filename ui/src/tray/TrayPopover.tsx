// The menu-bar popover: the 30-day time-saved card, the quick toggles, recent dictations with
// copy and spelling fixes, the input device, updates, Settings and Quit. It sizes its own window
// to what it shows, and hides when it loses focus.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { emit, invoke, listen } from "../bridge";
import { SETTING_CHANGED, parseSettingChange, settingsStore, type SettingsStore } from "../settings/store";
import { Switch } from "../kit";
import { computeHomeMetrics, type HomeMetrics } from "../home/metrics";
import { hoursAndMinutes, shortDate } from "../home/format";
import { readCurrentCache, SNAPSHOT_REFRESH, SNAPSHOT_UPDATED } from "../home/useDodoMetrics";
import {
  clearRecent,
  copyRecent,
  extendWordSelection,
  listRecent,
  normalizeRecentRetention,
  recentItemSubtitle,
  selectedWords,
  type RecentItem,
  type WordRange,
} from "../history/recent";
import { TrayCheckRow, TrayUpdateButton } from "../updater/UpdateControls";
import { useReadyUpdate } from "../updater/updates";
import "./tray.css";

const TOGGLES = [
  { section: "Notch", key: "showDodoBar", label: "Show at rest", fallback: true, tip: "Keep Sorvane in view when you’re not dictating, so you know it’s ready." },
  { section: "Notch", key: "showLiveTranscriptBubble", label: "Live words", fallback: false, tip: "Show your words as you speak. It doesn’t change what gets pasted." },
  { section: "Sound", key: "soundEffects", label: "Dictation sound effects", fallback: true, tip: "Play short audio cues for important dictation state changes like ready, start, and completion." },
  { section: "Sound", key: "muteMusic", label: "Mute music while dictating", fallback: false, tip: "When the Music app or Spotify (if installed) is playing, Sorvane pauses playback while you dictate so less audio bleeds into the mic. Playback resumes when you release the dictation key. Browser audio is not controlled." },
  { section: "Extras", key: "spokenCommands", label: "Spoken Commands", fallback: true, tip: "Convert spoken punctuation and spacing commands into formatting instructions." },
  { section: "Extras", key: "showInDock", label: "Show in Dock", fallback: true, tip: "Keep Sorvane in the macOS Dock at all times. When off, Sorvane lives in the menu bar and only appears in the Dock while its window is open." },
] as const;
type ToggleKey = (typeof TOGGLES)[number]["key"];

const COPIED_MS = 1_500;
const REPLY_WAIT_MS = 3_000;
const STATUS_MS = 3_000;

function readStats(): HomeMetrics | undefined {
  const cache = readCurrentCache();
  return cache ? computeHomeMetrics(cache.days, new Date()) : undefined;
}

export function TimeSavedCard({ stats }: { stats: HomeMetrics }) {
  const { minutesSaved, previousMinutesSaved: prev, wpm, multiplier } = stats;
  const change = minutesSaved !== undefined && prev ? Math.round(((minutesSaved - prev) / prev) * 100) : undefined;
  const last14 = stats.days.slice(-14);
  const top = Math.max(1, ...last14.map((d) => d.words));
  const [h, m] = hoursAndMinutes(minutesSaved).split(" ");
  return (
    <section className="tray-card" aria-label="Time saved in the last 30 days">
      <div className="tray-card__head">
        <span>Time saved · 30 days</span>
        {change !== undefined && <span className={change >= 0 ? "up" : "down"}>{change >= 0 ? "▲" : "▼"} {Math.abs(change)}%</span>}
      </div>
      <div className="tray-card__figure">
        {minutesSaved === undefined ? "—" : (<>{h.slice(0, -1)}<small>h</small> {m.slice(0, -1)}<small>m</small></>)}
      </div>
      {wpm > 0 && <div className="tray-card__pace">{wpm} wpm · {multiplier.toFixed(1)}× typing</div>}
      <div className="tray-card__beads">
        {last14.map((d) => {
          const size = d.words > 0 ? 5 + 9 * Math.sqrt(d.words / top) : 3;
          return <span key={d.localDate} className="tray-bead" style={{ width: size, height: size }} />;
        })}
      </div>
      <div className="tray-card__axis"><span>{shortDate(last14[0].date)}</span><span>Today</span></div>
    </section>
  );
}

function Row({ label, value, onClick }: { label: string; value?: string; onClick: () => void }) {
  return (
    <button type="button" role="menuitem" className="tray-menu__item" onClick={onClick}>
      <span>{label}</span>
      {value !== undefined && <span className="tray-menu__value">{value}</span>}
      {value === undefined && <span className="tray-menu__chevron">›</span>}
    </button>
  );
}

function RecentPage({ onBack, signedIn }: { onBack: () => void; signedIn: boolean }) {
  const [items, setItems] = useState<RecentItem[]>([]);
  const [retention, setRetention] = useState("24h");
  const [copied, setCopied] = useState<string | null>(null);
  const [fixing, setFixing] = useState<string | null>(null);
  const [range, setRange] = useState<WordRange | null>(null);
  const [word, setWord] = useState("");
  const [pending, setPending] = useState(false);
  const [status, setStatus] = useState<{ id: string; text: string } | null>(null);
  const copyTimer = useRef<number | undefined>(undefined);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!signedIn) return;
    Promise.all([listRecent(), settingsStore().get("recentRetention")]).then(
      ([list, r]) => {
        setItems(Array.isArray(list) ? list : []);
        setRetention(normalizeRecentRetention(r));
      },
      (e) => console.error("recent_list failed", e),
    );
  }, [signedIn]);

  useEffect(() => {
    const esc = (e: KeyboardEvent) => e.key === "Escape" && setFixing(null);
    window.addEventListener("keydown", esc);
    return () => window.removeEventListener("keydown", esc);
  }, []);

  const copy = (id: string) => {
    setFixing(null);
    copyRecent(id).then(
      () => {
        setCopied(id);
        window.clearTimeout(copyTimer.current);
        copyTimer.current = window.setTimeout(() => setCopied(null), COPIED_MS);
      },
      (e) => console.error("recent_copy failed", e),
    );
  };

  const remember = async (item: RecentItem) => {
    if (!range || word.trim() === "" || pending) return;
    const request = { requestId: crypto.randomUUID(), word: word.trim(), spokenAs: selectedWords(item.text, range) };
    setPending(true);
    const text = await new Promise<string>((resolve) => {
      let stop: (() => void) | undefined;
      const timer = window.setTimeout(() => finish("Couldn't save. Try again."), REPLY_WAIT_MS);
      function finish(t: string) {
        window.clearTimeout(timer);
        stop?.();
        resolve(t);
      }
      listen("dictionary-remembered", (e) => {
        if (e.payload?.requestId !== request.requestId) return;
        if (!e.payload.ok) finish("Couldn't save. Try again.");
        else finish(e.payload.listening ? `Sorvane will listen for “${request.word}”` : `Sorvane will fix “${request.word}” during cleanup`);
      }).then(
        (un) => {
          stop = un;
          void emit("dictionary-remember", request);
        },
        () => finish("Couldn't save. Try again."),
      );
    });
    setPending(false);
    setFixing(null);
    setStatus({ id: item.id, text });
    window.setTimeout(() => setStatus((s) => (s?.id === item.id ? null : s)), STATUS_MS);
  };

  return (
    <div className="tray-sub">
      <div className="tray-sub__head">
        <button type="button" className="tray-back" onClick={onBack}>‹ Back</button>
        <strong>Recent dictations</strong>
      </div>
      {items.length === 0 ? (
        <p className="tray-empty">
          {retention === "off" ? "Recent dictations are off." : `Nothing yet. Dictations stay here for ${retention === "1h" ? "1 hour" : retention === "7d" ? "7 days" : "24 hours"}.`}
        </p>
      ) : (
        <ul className="tray-recent">
          {items.map((item) => {
            const words = item.text.trim().split(/\s+/u);
            return (
              <li key={item.id} className={item.pasted ? "" : "is-warning"}>
                {fixing === item.id ? (
                  <div className="tray-fix">
                    <div className="tray-fix__hint">Tap the word Sorvane got wrong</div>
                    <div className="tray-fix__words">
                      {words.map((w, i) => (
                        <button
                          key={i}
                          type="button"
                          className={range && i >= range.start && i <= range.end ? "is-selected" : ""}
                          onClick={() => {
                            const next = extendWordSelection(range, i);
                            setRange(next);
                            setWord(selectedWords(item.text, next));
                            window.setTimeout(() => field.current?.select());
                          }}
                        >
                          {w}
                        </button>
                      ))}
                    </div>
                    <input
                      ref={field}
                      aria-label="Correct spelling"
                      value={word}
                      onChange={(e) => setWord(e.target.value)}
                      onKeyDown={(e) => e.key === "Enter" && void remember(item)}
                    />
                    <div className="tray-fix__actions">
                      <button type="button" disabled={!range || word.trim() === "" || pending} onClick={() => void remember(item)}>Remember</button>
                      <button type="button" onClick={() => setFixing(null)}>Cancel</button>
                    </div>
                  </div>
                ) : (
                  <>
                    <div className="tray-recent__row" role="button" tabIndex={0} onClick={() => copy(item.id)}
                      onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && copy(item.id)}>
                      <span className="tray-recent__text">{item.text}</span>
                      <span className="tray-recent__meta">{status?.id === item.id ? status.text : recentItemSubtitle(item)}</span>
                    </div>
                    <div className="tray-recent__actions">
                      <button type="button" onClick={() => copy(item.id)}>{copied === item.id ? "Copied" : "Copy"}</button>
                      <button type="button" onClick={() => { setFixing(item.id); setRange(null); setWord(""); }}>Fix spelling</button>
                    </div>
                  </>
                )}
              </li>
            );
          })}
          <li className="tray-recent__clear">
            <button type="button" onClick={() => clearRecent().then(() => setItems([]), () => {})}>Clear recent</button>
          </li>
        </ul>
      )}
    </div>
  );
}

function DevicePage({ onBack, chosen, choose }: { onBack: () => void; chosen: string | null; choose: (d: string | null) => void }) {
  const [devices, setDevices] = useState<{ defaultDevice: string | null; devices: string[] }>({ defaultDevice: null, devices: [] });
  const load = useCallback(() => {
    invoke("list_input_devices").then(setDevices, () => setDevices({ defaultDevice: null, devices: [] }));
  }, []);
  useEffect(load, [load]);
  const tick = (on: boolean) => <span className="tray-tick">{on ? "✓" : ""}</span>;
  return (
    <div className="tray-sub">
      <div className="tray-sub__head">
        <button type="button" className="tray-back" onClick={onBack}>‹ Back</button>
        <strong>Input Device</strong>
      </div>
      <div className="tray-menu">
        <button type="button" className="tray-menu__item" onClick={() => choose(null)}>
          {tick(chosen === null)}<span>System Default ({devices.defaultDevice ?? "auto"})</span>
        </button>
        {chosen !== null && !devices.devices.includes(chosen) && (
          <button type="button" className="tray-menu__item" disabled>{tick(true)}<span>{chosen} (Unavailable)</span></button>
        )}
        {devices.devices.map((d) => (
          <button key={d} type="button" className="tray-menu__item" onClick={() => choose(d)}>{tick(chosen === d)}<span>{d}</span></button>
        ))}
        <button type="button" className="tray-menu__item" onClick={load}><span>Refresh Devices</span></button>
      </div>
    </div>
  );
}

export const SAVED = Symbol("saved");

/**
 * Writes and saves one of the popover's settings, then announces it. When the store refuses, the
 * change is announced to nobody and the answer is the value the store holds now (undefined when
 * it cannot say), for the popover to show.
 */
export async function savePopoverSetting(
  store: Pick<SettingsStore, "get" | "set" | "save">,
  announce: (event: typeof SETTING_CHANGED, payload: { key: string; value: unknown }) => Promise<unknown>,
  key: string,
  value: unknown,
): Promise<typeof SAVED | unknown> {
  try {
    await store.set(key, value);
    await store.save();
  } catch (failure) {
    console.warn(`Saving ${key} failed`, failure);
    return store.get(key).catch(() => undefined);
  }
  void announce(SETTING_CHANGED, { key, value }).catch(() => {});
  return SAVED;
}

export function TrayPopover() {
  const [signedIn, setSignedIn] = useState(false);
  const [stats, setStats] = useState<HomeMetrics | undefined>(readStats);
  const [toggles, setToggles] = useState<Record<ToggleKey, boolean>>(
    () => Object.fromEntries(TOGGLES.map((t) => [t.key, t.fallback])) as Record<ToggleKey, boolean>,
  );
  const [device, setDevice] = useState<string | null>(null);
  const [sub, setSub] = useState<"recent" | "device" | null>(null);
  const ready = useReadyUpdate();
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

  const quit = () => void invoke("quit_app").catch(() => {});

  if (!signedIn) {
    return (
      <div data-window-view="tray-popover" className="tray">
        <div className="tray-glass" ref={shown}>
          <TrayUpdateButton ready={ready} />
          <div className="tray-section">Signed Out</div>
          <p className="tray-signed-out">Open Sorvane to sign in and use menu bar controls.</p>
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
              <div className="tray-section">{section}</div>
              {TOGGLES.filter((t) => t.section === section).map((t) => (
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
              ))}
            </div>
          ))}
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

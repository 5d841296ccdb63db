import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { emit, invoke, invokePlugin, listen } from "../../bridge";
import { hotkeyIssue, useHotkeyStatus } from "../../settings/shortcuts/hotkeyStatus";
import { listenUntilStopped } from "../../bridge/client";
import { parseSettingChange } from "../../bridge/settings";
import { settingsStore, type SettingsStore } from "../../settings/store";
import { DEFAULT_THEME, loadPillTheme, THEME_KEYS, type ThemeValues } from "../themes/theme";
import { ActiveVisualizer, OriginalBars } from "../visualizer/ActiveVisualizer";
import { ACTIVE_STYLE_KEY, loadVisualizerStyle, normalizeVisualizerStyle, visualizerPillSize, type VisualizerStyleId } from "../visualizer/catalogue";
import { CAT_SKY } from "../visualizer/renderers";
import { useUpdateOffer, type UpdateOffer } from "../../updater/useUpdateOffer";
import { AnswerPanel } from "./AnswerPanel";
import { derive, liveDrop, NO_AUDIO_TEXT, notchStatus, OverlayController, type OverlayBridge, type OverlayState } from "./controller";
import { LogoMark, TranslateGlyph } from "./glyphs";
import { NotchIsland } from "./NotchIsland";
import { ChangeReporter, glassKey, glassRegionsOf, hitRegionOf, type Box, type GlassRegion, type HitRegion } from "./regions";
import "./overlay.css";

declare global {
  interface Window {
    /** Set by a browser test's init script to shorten each direction of the speed test. */
    __SORVANE_SPEED_TEST_PHASE_MS__?: number;
  }
}

/** The overlay's way to the core through the page bridge. */
export const pageOverlayBridge: OverlayBridge = {
  invoke: (cmd, ...args) => invoke(cmd, ...args),
  listen: (event, handler) => listenUntilStopped(listen, event, (e) => handler(e.payload, e.source === "core")),
  openUrl: (url) => {
    invokePlugin("plugin:opener|open_url", { url }).catch((error: unknown) => console.error("open_url failed", error));
  },
};

const SETTING_KEYS = ["showDodoBar", "showLiveTranscriptBubble", "commandHotkey", "measurementSystem"];
const THEME_SETTING_KEYS = new Set(Object.values(THEME_KEYS));

const box = (el: Element | null | undefined): Box | null => {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
};

function useFrameTracking(running: boolean, measure: () => void) {
  const measureRef = useRef(measure);
  measureRef.current = measure;
  useEffect(() => {
    if (!running) return;
    let id = 0;
    const tick = () => {
      measureRef.current();
      id = requestAnimationFrame(tick);
    };
    id = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(id);
  }, [running]);
}

/** Marks the buttons and links under the core's pointer, since the page gets no hover of its own while clicks pass through. */
function markHover(point: { x: number; y: number } | null) {
  const marked = new Set<Element>();
  if (point) {
    for (let el = document.elementFromPoint(point.x, point.y); el; el = el.parentElement) {
      if (el.tagName === "BUTTON" || el.tagName === "A") marked.add(el);
    }
  }
  for (const el of Array.from(document.querySelectorAll(".is-hover"))) if (!marked.has(el)) el.classList.remove("is-hover");
  for (const el of marked) el.classList.add("is-hover");
}

export interface OverlayViewProps {
  bridge?: OverlayBridge;
  store?: SettingsStore;
}

/** The window labelled "visualizer": the pill or the notch island, live words, notices, offers and the Assistant's answers. */
export function OverlayView({ bridge = pageOverlayBridge, store = settingsStore() }: OverlayViewProps) {
  const controller = useMemo(() => new OverlayController(bridge), [bridge]);
  const state = useSyncExternalStore(controller.subscribe, controller.getState);
  const d = derive(state);
  const [theme, setTheme] = useState<ThemeValues>(DEFAULT_THEME);
  const [style, setStyle] = useState<VisualizerStyleId>("dodo");
  const offer = useUpdateOffer(state.layout.notch);

  useEffect(() => {
    for (const el of [document.documentElement, document.body]) {
      el.style.overflow = "hidden";
      el.style.background = "transparent";
      el.style.margin = "0";
      el.style.padding = "0";
    }
    controller.onPointer = markHover;
    controller.start();
    let live = true;
    for (const key of SETTING_KEYS) {
      store.get(key).then(
        (v) => live && controller.applySetting(key, v),
        () => undefined,
      );
    }
    loadPillTheme(store).then((t) => live && setTheme(t), () => undefined);
    loadVisualizerStyle(store).then((s) => live && setStyle(s), () => undefined);
    const stopSettings = bridge.listen("setting-changed", (payload) => {
      const change = parseSettingChange(payload);
      if (!change) return;
      controller.applySetting(change.key, change.value);
      if (change.key === ACTIVE_STYLE_KEY) setStyle(normalizeVisualizerStyle(change.value));
      if (THEME_SETTING_KEYS.has(change.key)) loadPillTheme(store).then((t) => live && setTheme(t), () => undefined);
    });
    // Escape anywhere in the page, before any element sees it: every window and the core reset together.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      controller.panicReset();
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      live = false;
      window.removeEventListener("keydown", onKey, true);
      stopSettings();
      controller.stop();
      bridge.invoke("set_visualizer_glass_regions", { regions: [] }).catch(() => undefined);
    };
  }, [controller, bridge, store]);

  useEffect(() => controller.setOfferShowing(offer !== null), [controller, offer]);

  // Hit region: the union of what can be clicked, while something can.
  const panelRef = useRef<HTMLDivElement | null>(null);
  const glassRef = useRef<HTMLDivElement | null>(null);
  const offerRef = useRef<HTMLDivElement | null>(null);
  const rowRef = useRef<(HTMLDivElement & HTMLButtonElement) | null>(null);
  const islandRef = useRef<HTMLDivElement | null>(null);
  const tracking = d.answerVisible || d.offerVisible;
  const hitReporter = useMemo(
    () =>
      new ChangeReporter<HitRegion>((region) =>
        bridge.invoke("set_visualizer_hit_region", { region }).catch((e: unknown) => console.error("set_visualizer_hit_region failed", e)),
      ),
    [bridge],
  );
  useEffect(() => {
    hitReporter.forget();
    if (!tracking) bridge.invoke("set_visualizer_hit_region", { region: null }).catch((e: unknown) => console.error("set_visualizer_hit_region(null) failed", e));
  }, [tracking, bridge, hitReporter]);
  useFrameTracking(tracking, () => {
    const boxes = [panelRef.current, offerRef.current, document.querySelector("[data-answer-sources]"), rowRef.current]
      .map(box)
      .filter((b): b is Box => b !== null);
    const region = hitRegionOf(boxes, window.innerHeight);
    if (region) hitReporter.offer(region);
  });

  // Native glass behind the answer panel.
  const glassReporter = useMemo(
    () =>
      new ChangeReporter<GlassRegion[]>((regions) =>
        bridge.invoke("set_visualizer_glass_regions", { regions }).then(
          (answer) => {
            if (answer === true) document.documentElement.setAttribute("data-native-command-glass", "true");
            else document.documentElement.removeAttribute("data-native-command-glass");
          },
          (e: unknown) => console.error("set_visualizer_glass_regions failed", e),
        ),
      ),
    [bridge],
  );
  useEffect(() => glassReporter.forget(), [glassReporter, d.answerVisible, state.collapsed, state.layout.notch]);
  useFrameTracking(true, () => {
    const regions = glassRegionsOf(box(glassRef.current), box(islandRef.current), state.layout.notch, window.innerHeight);
    glassReporter.offer(regions, glassKey(regions));
  });

  const hotkeyStatuses = useHotkeyStatus();
  const chooseShortcut = useCallback(() => {
    void invoke("open_settings_window")
      .catch(() => {})
      .then(() => emit("open-settings", { section: "shortcuts" }));
  }, []);
  const reset = useCallback(() => controller.panicReset(), [controller]);
  const copy = useCallback((text: string, which: "answer" | "pasted") => void controller.copyText(text, which), [controller]);
  const openUrl = useCallback((url: string) => controller.openUrl(url), [controller]);
  const setCollapsed = useCallback((c: boolean) => controller.setCollapsed(c), [controller]);
  const copyIp = useCallback((ip: string) => void controller.copyIp(ip), [controller]);
  const speedTest = useMemo(
    () => ({
      results: controller.speedTestResults,
      vpnActive: controller.vpnActive,
      onResult: controller.speedTestResult,
      onIp: controller.speedTestIp,
      phaseMs: typeof window.__SORVANE_SPEED_TEST_PHASE_MS__ === "number" ? window.__SORVANE_SPEED_TEST_PHASE_MS__ : undefined,
    }),
    [controller],
  );

  const panel = d.answerVisible ? (
    <AnswerPanel
      state={state}
      notch={state.layout.notch}
      commandIssue={hotkeyIssue(hotkeyStatuses, "command")}
      chooseShortcut={chooseShortcut}
      setCollapsed={setCollapsed}
      reset={reset}
      copy={copy}
      openUrl={openUrl}
      speedTest={speedTest}
      copyIp={copyIp}
      frameRef={panelRef}
      glassRef={glassRef}
    />
  ) : null;

  const recovery = state.recovery ? (
    <div className="overlay-offer" ref={offerRef} data-overlay-recovery>
      <span className="overlay-offer__text">{state.recovery.message}</span>
      <button type="button" className="overlay-offer__button" onClick={() => controller.copyRecovery()}>
        {state.recoveryCopied ? "Copied" : state.recovery.action}
      </button>
    </div>
  ) : null;

  return (
    <div data-window-view="overlay" className={`overlay-view${state.layout.notch ? " overlay-view--notch" : " overlay-view--bottom"}`}>
      {state.layout.notch ? (
        <NotchLayout state={state} panel={panel} recovery={recovery} offer={offer} offerRef={offerRef} rowRef={rowRef} islandRef={islandRef} setCollapsed={setCollapsed} />
      ) : (
        <BottomLayout state={state} panel={panel} recovery={recovery} theme={theme} style={style} />
      )}
    </div>
  );
}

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

function NotchLayout(props: {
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

function BottomLayout({ state: s, panel, recovery, theme, style }: { state: OverlayState; panel: ReactNode; recovery: ReactNode; theme: ThemeValues; style: VisualizerStyleId }) {
  const d = derive(s);
  const notice = s.offlineNotice ?? s.runtimeNotice;
  const showPill = d.active || d.idlePill;
  const size = d.active ? visualizerPillSize(style) : { width: 44, height: 7 };
  const pillStyle: React.CSSProperties = !showPill
    ? { width: 0, height: 0, opacity: 0 }
    : !d.active
      ? { width: 44, height: 7, background: theme.idleBg, border: `${theme.idleBorderWidth}px solid ${theme.idleBorderColor}`, opacity: theme.idleOpacity }
      : style === "original"
        ? { ...size, background: theme.activeBg, border: `${theme.activeBorderWidth}px solid ${theme.activeBorderColor}`, opacity: theme.activeOpacity }
        : { ...size, background: style === "cat" ? CAT_SKY : "#000000", border: "none", opacity: 1 };
  pillStyle.transition = `all ${d.active ? 0.06 : 0.24}s ease`;
  return (
    <div className="overlay-column">
      {panel}
      {recovery ?? (notice && <div className="overlay-notice">{notice}</div>)}
      {d.liveWordsOn && s.chunks.length > 0 && (
        <div
          className="live-words"
          data-live-words
          style={{ background: theme.bubbleBg, color: theme.bubbleTextColor, border: `${theme.bubbleBorderWidth}px solid ${theme.bubbleBorderColor}`, opacity: theme.bubbleOpacity }}
        >
          {s.chunks.map((c) => (
            <span key={c.utteranceId} className={c.isFinal ? "live-words__final" : "live-words__partial"}>
              {c.text}{" "}
            </span>
          ))}
        </div>
      )}
      {d.captionVisible && (
        <div className="overlay-caption">
          {s.mode === "translate" ? (
            <>
              <TranslateGlyph /> {s.translateTarget ? `Translating to ${s.translateTarget}` : "Translating"}
            </>
          ) : (
            <>
              <LogoMark size={12} /> {s.mode === "follow-up" ? "Listening for your follow-up" : "Assistant is listening"}
            </>
          )}
        </div>
      )}
      <div className={`overlay-pill${d.captionVisible ? " overlay-pill--ring" : ""}${d.active ? " overlay-pill--active" : ""}`} style={pillStyle} data-pill={d.active ? "active" : showPill ? "idle" : "hidden"}>
        {d.active &&
          (style === "original" ? (
            <OriginalBars frame={s.frame} syntheticWhenIdle={s.recording && s.frame === null} low={theme.barColorLow} mid={theme.barColorMid} high={theme.barColorHigh} />
          ) : (
            <ActiveVisualizer style={style} frame={s.frame} />
          ))}
      </div>
    </div>
  );
}

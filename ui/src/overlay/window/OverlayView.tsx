import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { invoke, invokePlugin, listen } from "../../bridge";
import { listenUntilStopped } from "../../bridge/client";
import { parseSettingChange } from "../../bridge/settings";
import { settingsStore, type SettingsStore } from "../../store/settingsStore";
import { DEFAULT_THEME, loadPillTheme, THEME_KEYS, type ThemeValues } from "../themes/theme";
import { ACTIVE_STYLE_KEY, loadVisualizerStyle, normalizeVisualizerStyle, type VisualizerStyleId } from "../visualizer/catalogue";
import { useUpdateOffer } from "../../updater/useUpdateOffer";
import { AnswerPanel } from "./AnswerPanel";
import { BottomLayout } from "./BottomLayout";
import { derive, OverlayController, type OverlayBridge } from "./controller";
import { NotchLayout } from "./NotchLayout";
import { useOverlayRegions } from "./useOverlayRegions";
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

  const { panelRef, glassRef, offerRef, rowRef, islandRef } = useOverlayRegions(bridge, d.answerVisible || d.offerVisible, d.answerVisible, state.collapsed, state.layout.notch);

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

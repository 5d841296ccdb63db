import { useEffect, useMemo, useRef } from "react";
import type { OverlayBridge } from "./controller";
import { ChangeReporter, glassKey, glassRegionsOf, hitRegionOf, type Box, type GlassRegion, type HitRegion } from "./regions";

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

/**
 * Tells the core, frame by frame and only on a change, where the overlay can be clicked (while something can:
 * `tracking`) and where native glass goes behind the answer panel. Returns the refs of the parts it measures.
 */
export function useOverlayRegions(bridge: OverlayBridge, tracking: boolean, answerVisible: boolean, collapsed: boolean, notch: boolean) {
  // Hit region: the union of what can be clicked, while something can.
  const panelRef = useRef<HTMLDivElement | null>(null);
  const glassRef = useRef<HTMLDivElement | null>(null);
  const offerRef = useRef<HTMLDivElement | null>(null);
  const rowRef = useRef<(HTMLDivElement & HTMLButtonElement) | null>(null);
  const islandRef = useRef<HTMLDivElement | null>(null);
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
  useEffect(() => glassReporter.forget(), [glassReporter, answerVisible, collapsed, notch]);
  useFrameTracking(true, () => {
    const regions = glassRegionsOf(box(glassRef.current), box(islandRef.current), notch, window.innerHeight);
    glassReporter.offer(regions, glassKey(regions));
  });

  return { panelRef, glassRef, offerRef, rowRef, islandRef };
}

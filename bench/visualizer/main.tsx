// Mounts one renderer at a time in an overlay-sized pill, fed a synthetic meter frame about 30
// times a second as the core sends them; renderers.mjs measures the script time per frame.
import { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { ActiveVisualizer, OriginalBars } from "../../ui/src/overlay/visualizer/ActiveVisualizer";
import { syntheticFrame, type VisualizerFrame, type VisualizerStyleId } from "../../ui/src/overlay/visualizer/catalogue";

declare global {
  interface Window {
    mountStyle(style: VisualizerStyleId | null): void;
    framesDrawn: number;
  }
}

function Bench({ style }: { style: VisualizerStyleId }) {
  const [frame, setFrame] = useState<VisualizerFrame | null>(null);
  useEffect(() => {
    const start = performance.now();
    const id = setInterval(() => {
      const f = syntheticFrame((performance.now() - start) / 1000);
      setFrame({ ...f, rms: 0.004 + 0.02 * f.level });
    }, 33);
    return () => clearInterval(id);
  }, []);
  const size = style === "cat" ? { width: 200, height: 60 } : { width: 100, height: 30 };
  return (
    <span className="viz-pill" style={{ ...size, background: "#000" }}>
      {style === "original" ? <OriginalBars frame={frame} low="#3B82F6" mid="#A855F7" high="#EC4899" /> : <ActiveVisualizer style={style} frame={frame} />}
    </span>
  );
}

const root = createRoot(document.getElementById("root")!);
window.framesDrawn = 0;
const count = () => {
  window.framesDrawn++;
  requestAnimationFrame(count);
};
requestAnimationFrame(count);
window.mountStyle = (style) => root.render(style ? <Bench key={style} style={style} /> : null);

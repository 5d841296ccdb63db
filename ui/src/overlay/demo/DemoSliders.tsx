import { Slider } from "../themes/controls";
import type { SignatureSettings } from "../visualizer/signature";
import type { DemoStyle, DodoParams } from "./demoStyles";

/** The bench's tuning sliders for the chosen style: the cat's pace, a signature style's timings, the dodo's shape. */
export function DemoSliders(props: {
  style: DemoStyle;
  demoTyping: boolean;
  pace: number;
  setPace: (pace: number) => void;
  sig: SignatureSettings | null;
  setSig: (patch: Partial<SignatureSettings>) => void;
  dodo: DodoParams;
  setDodo: (dodo: DodoParams) => void;
  sensitivity: number;
  setSensitivity: (sensitivity: number) => void;
}) {
  const { style, demoTyping, pace, setPace, sig, setSig, dodo, setDodo, sensitivity, setSensitivity } = props;
  const cat = style === "cat";
  return (
    <div className="viz-demo__sliders">
      {cat && demoTyping && (
        <Slider
          label="Typing pace"
          min={0}
          max={8}
          step={0.5}
          value={pace}
          format={(n) => (n === 0 ? "Resting" : `${n} taps/sec`)}
          hint="Relaxed → bright-eyed → focused → excited → frantic"
          onChange={setPace}
        />
      )}
      {sig && (
        <>
          <Slider label="Rise time" min={10} max={1000} step={5} value={sig.rise} unit="ms" hint="Lower = quicker expansion" onChange={(n) => setSig({ rise: n })} />
          <Slider label="Body fall time" min={50} max={3000} step={10} value={sig.fall} unit="ms" hint="Higher = slower contraction" onChange={(n) => setSig({ fall: n })} />
          <Slider label="Response height" min={0.25} max={3} step={0.05} value={sig.height} unit="×" onChange={(n) => setSig({ height: n })} />
          {(style === "afterglow" || style === "mini") && (
            <>
              <Slider label="Peak hold" min={0} max={2000} step={20} value={sig.peakHold} unit="ms" hint="How long the top dots hover" onChange={(n) => setSig({ peakHold: n })} />
              <Slider label="Peak fall time" min={100} max={6000} step={25} value={sig.peakFall} unit="ms" hint="Time to descend the full height; higher = slower" onChange={(n) => setSig({ peakFall: n })} />
            </>
          )}
          {style === "pebble" && <Slider label="Pebble width" min={0.5} max={1.15} step={0.05} value={sig.width} unit="×" onChange={(n) => setSig({ width: n })} />}
          {style === "calm" && (
            <>
              <Slider label="Bar width" min={0.5} max={1.6} step={0.05} value={sig.width} unit="×" onChange={(n) => setSig({ width: n })} />
              <Slider label="Drift speed" min={0.1} max={3} step={0.05} value={sig.driftSpeed} unit="×" hint="How fast speech moves from right to left" onChange={(n) => setSig({ driftSpeed: n })} />
            </>
          )}
          {style === "ion" && <Slider label="Trail length" min={0} max={2} step={0.05} value={sig.trail} unit="×" hint="Zero removes the trails" onChange={(n) => setSig({ trail: n })} />}
        </>
      )}
      {style === "dodo" && (
        <>
          {dodo.inPlace ? (
            <Slider label="Bounce speed" min={0.25} max={3} step={0.05} value={dodo.responseSpeed} unit="×" onChange={(n) => setDodo({ ...dodo, responseSpeed: n })} />
          ) : (
            <Slider label="Dodo speed" min={0.4} max={1.4} step={0.1} value={dodo.speed} unit="×" onChange={(n) => setDodo({ ...dodo, speed: n })} />
          )}
          <Slider label="Band thickness" min={0.5} max={4} step={0.1} value={dodo.thickness} unit="×" onChange={(n) => setDodo({ ...dodo, thickness: n })} />
          <Slider label="Wave height" min={0.5} max={3} step={0.05} value={dodo.depth} format={(n) => `${Math.round(n * 100)}%`} onChange={(n) => setDodo({ ...dodo, depth: n })} />
          <Slider label="Rise time" min={20} max={600} step={10} value={dodo.rise} unit="ms" hint="Lower = quicker expansion" onChange={(n) => setDodo({ ...dodo, rise: n })} />
          <Slider label="Fall time" min={100} max={3000} step={20} value={dodo.fall} unit="ms" hint="Higher = slower contraction" onChange={(n) => setDodo({ ...dodo, fall: n })} />
          <Slider label="Peak sharpness" min={0} max={1} step={0.05} value={dodo.sharpness} format={(n) => `${Math.round(n * 100)}%`} hint="Rounded → angular" onChange={(n) => setDodo({ ...dodo, sharpness: n })} />
        </>
      )}
      {!cat && <Slider label="Mic sensitivity" min={0.5} max={10} step={0.1} value={sensitivity} unit="×" onChange={setSensitivity} />}
    </div>
  );
}

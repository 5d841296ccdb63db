// The Developer section's "Visualizer" tab: a live microphone bench for the renderers. Nothing
// is stored or sent; tuned values live only in the page.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { settings, isString } from "../../bridge/settings";
import { Slider } from "../themes/controls";
import { levelFromRms, type CatLoudness } from "../visualizer/catalogue";
import { prefersReducedMotion, useFrameLoop } from "../visualizer/frameLoop";
import { CAT_SKY, SignatureVisualizer, StrandsView, TypingCat } from "../visualizer/renderers";
import { SIGNATURE_DEFAULTS, type SignatureSettings, type SignatureStyle } from "../visualizer/signature";
import { MicrophoneError, MIC_DISCONNECTED, openMicrophone, type MicrophoneTap } from "./microphone";

type DemoStyle = "cat" | "dodo" | SignatureStyle;

const DEMO_STYLES: Array<{ id: DemoStyle; name: string; description?: string }> = [
  { id: "cat", name: "Typing Cat" },
  { id: "dodo", name: "Sorvane Dodo" },
  { id: "afterglow", name: "Afterglow", description: "Dot matrix · suspended, falling peaks" },
  { id: "pebble", name: "Pebble", description: "Soft shapes stretch into syllables" },
  { id: "mini", name: "Afterglow Mini", description: "Larger dots · quick body · slow-floating peaks" },
  { id: "ion", name: "Ion", description: "Suspended lights · soft motion trails · gentle descent" },
  { id: "calm", name: "Sorvane Calm", description: "Eight rounded bars · slow leftward drift · softened response" },
];

interface DodoParams {
  speed: number;
  inPlace: boolean;
  responseSpeed: number;
  rise: number;
  fall: number;
  sharpness: number;
  thickness: number;
  depth: number;
}

const DODO_START: DodoParams = { speed: 1, inPlace: true, responseSpeed: 1, rise: 90, fall: 480, sharpness: 0, thickness: 1, depth: 1 };

export function VisualizerTab() {
  const [style, setStyle] = useState<DemoStyle>("cat");
  const [demoTyping, setDemoTyping] = useState(true);
  const [pace, setPace] = useState(3);
  const [signature, setSignature] = useState<Record<SignatureStyle, SignatureSettings>>(() => structuredClone(SIGNATURE_DEFAULTS));
  const [micOn, setMicOn] = useState(false);
  const [status, setStatus] = useState("Microphone off");
  const [error, setError] = useState<string | null>(null);
  const [actualSize, setActualSize] = useState(false);
  const [paused, setPaused] = useState(() => prefersReducedMotion());
  const [dodo, setDodo] = useState<DodoParams>(DODO_START);
  const [sensitivity, setSensitivity] = useState(1);
  const [level, setLevel] = useState(0);
  const [loudness, setLoudness] = useState<CatLoudness>({ rms: 0, time: 0 });
  const tap = useRef<MicrophoneTap | null>(null);
  const generation = useRef(0);

  const stop = useCallback(() => {
    generation.current += 1;
    tap.current?.stop();
    tap.current = null;
    setMicOn(false);
    setStatus("Microphone off");
    setLevel(0);
    setLoudness({ rms: 0, time: performance.now() });
  }, []);

  const start = async () => {
    const mine = ++generation.current;
    setMicOn(true);
    if (style === "cat") setDemoTyping(false);
    setStatus("Waiting for microphone…");
    setError(null);
    try {
      const device = await settings().read("inputDevice", null as string | null, isString);
      const opened = await openMicrophone(device, () => generation.current !== mine);
      if (!opened) return;
      tap.current = opened;
      opened.onEnded(() => {
        if (tap.current !== opened) return;
        stop();
        setError(MIC_DISCONNECTED);
      });
      setStatus(`Listening · ${opened.label || "Microphone"}`);
    } catch (e) {
      if (generation.current !== mine) return;
      setError(e instanceof MicrophoneError ? e.message : e instanceof Error ? e.message : String(e));
      setMicOn(false);
      setStatus("Microphone off");
    }
  };

  // Leaving the page or hiding the window stops the input.
  useEffect(() => {
    const onHide = () => document.visibilityState === "hidden" && stop();
    document.addEventListener("visibilitychange", onHide);
    return () => {
      document.removeEventListener("visibilitychange", onHide);
      stop();
    };
  }, [stop]);

  useFrameLoop(
    micOn,
    (_dt, now) => {
      const rms = tap.current ? tap.current.rms() : 0;
      setLevel(tap.current ? levelFromRms(rms, sensitivity) : 0);
      setLoudness({ rms, time: now });
    },
    0.06,
    1 / 60,
  );

  const info = DEMO_STYLES.find((s) => s.id === style)!;
  const isSignature = style !== "cat" && style !== "dodo";
  const sig = isSignature ? signature[style as SignatureStyle] : null;
  const setSig = (patch: Partial<SignatureSettings>) => setSignature((all) => ({ ...all, [style]: { ...all[style as SignatureStyle], ...patch } }));
  const strandsSettings = useMemo(
    () => ({ ...dodo, rise: dodo.rise / 1000, fall: dodo.fall / 1000, actualSize }),
    [dodo, actualSize],
  );

  const cat = style === "cat";
  const width = cat ? (actualSize ? 200 : 380) : actualSize ? 100 : 380;
  const ratio = cat ? 10 / 3 : actualSize ? 3.333 : 4.22;
  const inset = cat ? "0" : actualSize ? "3px 5px" : "8px 18px";

  return (
    <div className="viz-tab" data-tab="visualizer">
      <header className="viz-demo__header">
        <h3>{cat ? "Typing Cat" : info.name}</h3>
        <p className="viz-card__lead">Live microphone test. Audio stays on this device; nothing is recorded or transcribed.</p>
        <p className="viz-card__lead">
          {cat
            ? "Five expressions, from relaxed to frantic, in a tropical pill, twice the usual actual size. Speech rhythm sets the pace; microphone volume adjusts automatically."
            : info.description}
        </p>
      </header>
      <label className="viz-demo__select">
        <span>Visualizer style</span>
        <select aria-label="Visualizer style" value={style} onChange={(e) => setStyle(e.currentTarget.value as DemoStyle)}>
          {DEMO_STYLES.map((s) => (
            <option key={s.id} value={s.id}>
              {s.name}
            </option>
          ))}
        </select>
      </label>

      <div className="viz-demo__stage">
        <div
          className="viz-pill viz-demo__pill"
          style={{ width, maxWidth: "100%", aspectRatio: String(ratio), background: cat ? CAT_SKY : "#000", position: "relative" }}
          data-demo-style={style}
        >
          <div style={{ position: "absolute", inset, display: "flex" }}>
            {cat ? (
              <TypingCat loudness={loudness} paused={paused} demoPace={demoTyping ? pace : null} still={false} />
            ) : style === "dodo" ? (
              <StrandsView key="dodo" level={level} paused={paused} settings={strandsSettings} />
            ) : (
              <SignatureVisualizer key={style} style={style as SignatureStyle} level={level} paused={paused} settings={sig!} />
            )}
          </div>
        </div>
      </div>

      <div className="viz-demo__controls">
        {cat && (
          <button type="button" className={["viz-button", demoTyping ? "is-on" : ""].join(" ")} aria-pressed={demoTyping} onClick={() => setDemoTyping((d) => !d)}>
            Demo typing
          </button>
        )}
        <button type="button" className="viz-button is-primary" onClick={() => (micOn ? stop() : void start())}>
          {micOn ? "Stop microphone" : "Start microphone"}
        </button>
        <button type="button" className="viz-button" onClick={() => setPaused((p) => !p)}>
          {paused ? "Resume motion" : "Pause motion"}
        </button>
        <button type="button" className={["viz-button", actualSize ? "is-on" : ""].join(" ")} aria-pressed={actualSize} onClick={() => setActualSize((a) => !a)}>
          Actual size
        </button>
        {style === "dodo" && (
          <button type="button" className={["viz-button", dodo.inPlace ? "is-on" : ""].join(" ")} aria-pressed={dodo.inPlace} onClick={() => setDodo((d) => ({ ...d, inPlace: !d.inPlace }))}>
            Animate in place
          </button>
        )}
        {isSignature && (
          <button type="button" className="viz-button" onClick={() => setSig(SIGNATURE_DEFAULTS[style as SignatureStyle])}>
            Reset style
          </button>
        )}
      </div>

      <div className="viz-demo__status">
        <span data-mic-status="">{status}</span>
        <span className="viz-meter" role="meter" aria-label="Microphone level" aria-valuemin={0} aria-valuemax={1} aria-valuenow={Number(level.toFixed(3))}>
          <span className="viz-meter__bar" style={{ width: `${level * 100}%` }} />
        </span>
      </div>
      {error && (
        <p className="viz-error" role="alert">
          {error}
        </p>
      )}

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
    </div>
  );
}

// The Developer section's "Visualizer" tab: a live microphone bench for the renderers. Nothing
// is stored or sent; tuned values live only in the page.
import { useMemo, useState } from "react";
import { prefersReducedMotion } from "../visualizer/frameLoop";
import { CAT_SKY, SignatureVisualizer, StrandsView, TypingCat } from "../visualizer/renderers";
import { SIGNATURE_DEFAULTS, type SignatureSettings, type SignatureStyle } from "../visualizer/signature";
import { DemoSliders } from "./DemoSliders";
import { DEMO_STYLES, DODO_START, type DemoStyle, type DodoParams } from "./demoStyles";
import { useDemoMicrophone } from "./useDemoMicrophone";

export function VisualizerTab() {
  const [style, setStyle] = useState<DemoStyle>("cat");
  const [demoTyping, setDemoTyping] = useState(true);
  const [pace, setPace] = useState(3);
  const [signature, setSignature] = useState<Record<SignatureStyle, SignatureSettings>>(() => structuredClone(SIGNATURE_DEFAULTS));
  const [actualSize, setActualSize] = useState(false);
  const [paused, setPaused] = useState(() => prefersReducedMotion());
  const [dodo, setDodo] = useState<DodoParams>(DODO_START);
  const [sensitivity, setSensitivity] = useState(1);

  const { micOn, status, error, level, loudness, start, stop } = useDemoMicrophone(sensitivity);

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
        <button type="button" className="viz-button is-primary" onClick={() => {
            if (micOn) return stop();
            if (cat) setDemoTyping(false);
            void start();
          }}>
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

      <DemoSliders
        style={style}
        demoTyping={demoTyping}
        pace={pace}
        setPace={setPace}
        sig={sig}
        setSig={setSig}
        dodo={dodo}
        setDodo={setDodo}
        sensitivity={sensitivity}
        setSensitivity={setSensitivity}
      />
    </div>
  );
}

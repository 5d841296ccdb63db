import { useCallback, useEffect, useRef, useState } from "react";
import { settings, isString } from "../../bridge/settings";
import { levelFromRms, type CatLoudness } from "../visualizer/catalogue";
import { useFrameLoop } from "../visualizer/frameLoop";
import { MicrophoneError, MIC_DISCONNECTED, openMicrophone, type MicrophoneTap } from "./microphone";

/**
 * The bench's live microphone: opened on start (the device chosen in Settings), closed on stop, when the
 * device goes away or when the page is hidden or left; while on, its level and loudness follow each frame.
 */
export function useDemoMicrophone(sensitivity: number) {
  const [micOn, setMicOn] = useState(false);
  const [status, setStatus] = useState("Microphone off");
  const [error, setError] = useState<string | null>(null);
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

  return { micOn, status, error, level, loudness, start, stop };
}

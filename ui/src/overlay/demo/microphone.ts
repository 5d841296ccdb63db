// The demo's microphone: the browser's own input, a 110 Hz high-pass and an analyser whose
// time-domain samples give the loudness on every display frame.

export interface MicrophoneTap {
  label: string;
  /** The loudness of the newest 1,024 samples. */
  rms(): number;
  stop(): void;
  onEnded(handler: () => void): void;
}

export class MicrophoneError extends Error {}

export const MIC_DENIED = "Microphone access was denied. Allow Sorvane microphone access, then try again.";
export const MIC_UNAVAILABLE = "Microphone access is unavailable in this window. Open the demo in the Sorvane app.";
export const MIC_DISCONNECTED = "The microphone disconnected. Reconnect it and try again.";
export const micMissing = (name: string) => `“${name}” is unavailable. Reconnect it or select System Default in General → Microphone.`;

const CONSTRAINTS: MediaTrackConstraints = { echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 1 };

/** Opens the input named `deviceName` (the system default when null). `cancelled` is asked after each wait. */
export async function openMicrophone(deviceName: string | null, cancelled: () => boolean): Promise<MicrophoneTap | null> {
  const media = typeof navigator !== "undefined" ? navigator.mediaDevices : undefined;
  if (!media?.getUserMedia) throw new MicrophoneError(MIC_UNAVAILABLE);
  let stream: MediaStream;
  try {
    stream = await media.getUserMedia({ audio: CONSTRAINTS });
  } catch (error) {
    if (error instanceof DOMException && (error.name === "NotAllowedError" || error.name === "SecurityError")) throw new MicrophoneError(MIC_DENIED);
    throw error;
  }
  const release = () => stream.getTracks().forEach((t) => t.stop());
  if (cancelled()) return release(), null;
  if (deviceName) {
    const devices = await media.enumerateDevices();
    const wanted = devices.find((d) => d.kind === "audioinput" && d.label === deviceName);
    if (!wanted) {
      release();
      throw new MicrophoneError(micMissing(deviceName));
    }
    const current = stream.getAudioTracks()[0]?.getSettings().deviceId;
    if (current !== wanted.deviceId) {
      release();
      stream = await media.getUserMedia({ audio: { ...CONSTRAINTS, deviceId: { exact: wanted.deviceId } } });
      if (cancelled()) return stream.getTracks().forEach((t) => t.stop()), null;
    }
  }
  const context = new AudioContext();
  await context.resume().catch(() => {});
  const source = context.createMediaStreamSource(stream);
  const filter = context.createBiquadFilter();
  filter.type = "highpass";
  filter.frequency.value = 110;
  const analyser = context.createAnalyser();
  analyser.fftSize = 1024;
  source.connect(filter).connect(analyser);
  const samples = new Float32Array(1024);
  const track = stream.getAudioTracks()[0];
  const stop = () => {
    stream.getTracks().forEach((t) => t.stop());
    void context.close().catch(() => {});
  };
  if (cancelled()) return stop(), null;
  return {
    label: track?.label ?? "",
    rms() {
      analyser.getFloatTimeDomainData(samples);
      let sum = 0;
      for (let i = 0; i < samples.length; i++) sum += samples[i] * samples[i];
      return Math.sqrt(sum / samples.length);
    },
    stop,
    onEnded(handler) {
      track?.addEventListener("ended", handler);
    },
  };
}

// One speed test against the speed-test service: eleven latency probes one after the other, then
// download and upload each for a fixed time over six parallel connections sharing one byte count.
// Every request bypasses the cache and carries a random "r"; one abort signal stops all of them.
import { jitter, median, probeTime, SampleWindow, serverTime, sustainedRate, type Reading, type Sample } from "./maths";

export type Phase = "ping" | "download" | "upload" | "done" | "error";
export type Direction = "down" | "up";

export const PROBES = 11;
export const CONNECTIONS = 6;
export const PHASE_MS = 10_000;
export const SAMPLE_MS = 250;
export const RETRY_MS = 250;
export const DOWNLOAD_BYTES = 50_000_000;
export const UPLOAD_BYTES = 25_000_000;

export interface MeasureOptions {
  baseUrl: string;
  signal: AbortSignal;
  /** How long each direction runs. */
  phaseMs?: number;
  onPhase(phase: Phase): void;
  onReading(reading: Reading): void;
  /** The live rate of the direction in progress, every 250 ms (null until it can be told). */
  onLive(direction: Direction, rate: number | null): void;
}

/** A service address with the query and a random "r", so no cache answers it. */
export function serviceUrl(baseUrl: string, path: string, query: Record<string, string | number> = {}): string {
  const url = new URL(baseUrl.replace(/\/+$/, "") + path);
  for (const [k, v] of Object.entries(query)) url.searchParams.set(k, String(v));
  url.searchParams.set("r", Math.random().toString().slice(2));
  return url.href;
}

function aborted(): DOMException {
  return new DOMException("The speed test was stopped", "AbortError");
}

/** Waits `ms`; rejects at once when `signal` aborts. */
export function pause(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal.aborted) return reject(aborted());
    const timer = setTimeout(() => {
      signal.removeEventListener("abort", stop);
      resolve();
    }, ms);
    const stop = () => {
      clearTimeout(timer);
      reject(aborted());
    };
    signal.addEventListener("abort", stop, { once: true });
  });
}

const fetchOptions = (signal: AbortSignal): RequestInit => ({ cache: "no-store", credentials: "omit", referrerPolicy: "no-referrer", signal });

/** One latency probe: time to the first byte (from the resource timing when the service allows it), less the server's own time. */
async function probe(baseUrl: string, signal: AbortSignal): Promise<number> {
  const url = serviceUrl(baseUrl, "/__down", { bytes: 0 });
  const started = performance.now();
  const response = await fetch(url, fetchOptions(signal));
  if (!response.ok) throw new Error(`the latency probe was answered ${response.status}`);
  await response.arrayBuffer();
  const whole = performance.now() - started;
  const entry = performance.getEntriesByName(url).at(-1) as PerformanceResourceTiming | undefined;
  const firstByte = entry && entry.requestStart > 0 && entry.responseStart > entry.requestStart ? entry.responseStart - entry.requestStart : whole;
  const timings = entry?.serverTiming ?? [];
  const server = timings.length
    ? timings.filter((t) => /^cfSpeed[a-z]+$/.test(t.name)).reduce((sum, t) => sum + t.duration, 0)
    : serverTime(response.headers.get("Server-Timing"));
  return probeTime(firstByte, server);
}

type Transfer = (signal: AbortSignal, count: (bytes: number) => void) => Promise<void>;

const download: (baseUrl: string) => Transfer = (baseUrl) => async (signal, count) => {
  const response = await fetch(serviceUrl(baseUrl, "/__down", { bytes: DOWNLOAD_BYTES }), fetchOptions(signal));
  if (!response.ok || !response.body) throw new Error(`the download was answered ${response.status}`);
  const reader = response.body.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return;
    count(value.byteLength);
  }
};

/**
 * Uploads go through XMLHttpRequest: it reports the bytes sent as they leave, which fetch does not.
 * The block is one Blob for every request, so the browser holds its bytes once.
 */
const upload: (baseUrl: string, block: () => Blob) => Transfer = (baseUrl, block) => (signal, count) =>
  new Promise<void>((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    let sent = 0;
    xhr.open("POST", serviceUrl(baseUrl, "/__up"));
    xhr.upload.onprogress = (e) => {
      count(e.loaded - sent);
      sent = e.loaded;
    };
    const stop = () => xhr.abort();
    signal.addEventListener("abort", stop, { once: true });
    xhr.onloadend = () => {
      signal.removeEventListener("abort", stop);
      if (xhr.status >= 200 && xhr.status < 300) resolve();
      else reject(new Error(`the upload was answered ${xhr.status}`));
    };
    xhr.send(block());
  });

/** One direction for `phaseMs` over six connections; the sustained rate, or an error without one. */
async function throughput(direction: Direction, transfer: Transfer, options: MeasureOptions): Promise<number> {
  const phaseMs = options.phaseMs ?? PHASE_MS;
  const stop = new AbortController();
  const abortAll = () => stop.abort();
  options.signal.addEventListener("abort", abortAll, { once: true });
  let bytes = 0;
  const count = (n: number) => {
    if (!stop.signal.aborted) bytes += n;
  };
  const started = performance.now();
  const sampleNow = (): Sample => ({ t: performance.now() - started, bytes });
  const window = new SampleWindow();
  const samples: Sample[] = [];
  const sampler = setInterval(() => {
    const s = sampleNow();
    samples.push(s);
    options.onLive(direction, window.add(s));
  }, SAMPLE_MS);
  const worker = async () => {
    while (!stop.signal.aborted) {
      try {
        await transfer(stop.signal, count);
      } catch {
        if (stop.signal.aborted) return;
        await pause(RETRY_MS, stop.signal).catch(() => undefined);
      }
    }
  };
  const workers = Array.from({ length: CONNECTIONS }, worker);
  let end: Sample | null = null;
  try {
    await pause(phaseMs, options.signal);
    end = sampleNow();
  } finally {
    clearInterval(sampler);
    stop.abort();
    options.signal.removeEventListener("abort", abortAll);
    await Promise.allSettled(workers);
  }
  const rate = sustainedRate(samples, end!);
  if (rate === null) throw new Error(direction === "down" ? "no download data" : "no upload data");
  return rate;
}

/** Measures latency, download and upload, reporting as it goes; rejects on a failure or an abort. */
export async function measure(options: MeasureOptions): Promise<Reading> {
  const { baseUrl, signal } = options;
  const reading: Reading = { down: null, up: null, ping: null, jitter: null };
  options.onPhase("ping");
  const times: number[] = [];
  for (let i = 0; i < PROBES; i++) {
    const t = await probe(baseUrl, signal);
    if (i > 0) times.push(t);
  }
  performance.clearResourceTimings();
  await pause(50, signal);
  reading.ping = median(times);
  reading.jitter = jitter(times);
  options.onReading({ ...reading });

  options.onPhase("download");
  reading.down = await throughput("down", download(baseUrl), options);
  options.onReading({ ...reading });

  options.onPhase("upload");
  let block: Blob | null = null;
  reading.up = await throughput("up", upload(baseUrl, () => (block ??= new Blob([new Uint8Array(UPLOAD_BYTES)]))), options);
  options.onReading({ ...reading });
  options.onPhase("done");
  return reading;
}

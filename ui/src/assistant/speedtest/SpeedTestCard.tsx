import { useEffect, useRef, useState } from "react";
import { SymbolIcon } from "../cards/SymbolIcon";
import {
  connectionInfo,
  dialColour,
  dialFill,
  dialText,
  EMPTY_INFO,
  EMPTY_READING,
  FAILED_TEXT,
  flagOf,
  msText,
  resultSentence,
  verdict,
  VPN_NOTE,
  type ConnectionInfo,
  type Reading,
} from "./maths";
import { measure, serviceUrl, type Direction, type Phase } from "./measure";

/** A finished run, kept for the life of the window so the card shows it again without measuring. */
export interface StoredResult {
  reading: Reading;
  vpn: boolean;
  info: ConnectionInfo;
}

export interface SpeedTestCardProps {
  /** Where the stored result is kept: the turn's id, "-speed_test-" and the card's index. */
  resultKey: string;
  /** The speed-test service; null when none is configured (the card then fails at once). */
  baseUrl: string | null;
  results: Map<string, StoredResult>;
  vpnActive(): Promise<boolean>;
  /** The result sentence, once a run is done. */
  onResult(sentence: string): void;
  /** The client's address as the service saw it, or null. */
  onIp(ip: string | null): void;
  /** How long each direction runs (10 s). */
  phaseMs?: number;
}

type DialState = "waiting" | "live" | "done";

const ARC_START = 135;
const ARC_SWEEP = 270;
const SEGMENTS = 90;

function point(angle: number, r: number): string {
  const a = (angle * Math.PI) / 180;
  return `${(60 + r * Math.cos(a)).toFixed(2)} ${(60 + r * Math.sin(a)).toFixed(2)}`;
}

const arc = (from: number, to: number, r = 46) => `M${point(from, r)}A${r} ${r} 0 ${to - from > 180 ? 1 : 0} 1 ${point(to, r)}`;

function Dial({ rate, label, state }: { rate: number | null; label: string; state: DialState }) {
  const fill = dialFill(rate);
  const lit = Math.round(fill * SEGMENTS);
  const step = ARC_SWEEP / SEGMENTS;
  return (
    <div className={`speed-dial speed-dial--${state}`} data-dial={label} data-state={state}>
      <svg viewBox="0 0 120 120" aria-hidden="true">
        <path d={arc(ARC_START, ARC_START + ARC_SWEEP)} className="speed-dial__track" />
        {Array.from({ length: lit }, (_, i) => (
          <path key={i} d={arc(ARC_START + i * step, ARC_START + (i + 1) * step + 0.4)} stroke={dialColour((i + 0.5) / SEGMENTS)} className="speed-dial__segment" />
        ))}
      </svg>
      <div className="speed-dial__centre">
        <div className="speed-dial__value" data-dial-value>
          {dialText(rate)}
        </div>
        <div className="speed-dial__label">{label}</div>
      </div>
    </div>
  );
}

const PHASE_TEXT: Record<Phase, string> = {
  ping: "Measuring latency…",
  download: "Testing download…",
  upload: "Testing upload…",
  done: "",
  error: "",
};

function dialState(direction: Direction, phase: Phase, reading: Reading): DialState {
  if (direction === "down" && phase === "download") return "live";
  if (direction === "up" && phase === "upload") return "live";
  return (direction === "down" ? reading.down : reading.up) !== null ? "done" : "waiting";
}

async function lookUp(baseUrl: string, signal: AbortSignal): Promise<ConnectionInfo> {
  try {
    const response = await fetch(serviceUrl(baseUrl, "/meta"), { cache: "no-store", credentials: "omit", referrerPolicy: "no-referrer", signal });
    return response.ok ? connectionInfo(await response.json()) : EMPTY_INFO;
  } catch {
    return EMPTY_INFO;
  }
}

/** The speed test: it measures when first shown, with live dials, and says what the connection is good for. */
export function SpeedTestCard({ resultKey, baseUrl, results, vpnActive, onResult, onIp, phaseMs }: SpeedTestCardProps) {
  const stored = results.get(resultKey);
  const [run, setRun] = useState(0);
  const [phase, setPhase] = useState<Phase>(stored ? "done" : "ping");
  const [reading, setReading] = useState<Reading>(stored?.reading ?? EMPTY_READING);
  const [live, setLive] = useState<{ down: number | null; up: number | null }>({ down: null, up: null });
  const [info, setInfo] = useState<ConnectionInfo>(stored?.info ?? EMPTY_INFO);
  const [vpn, setVpn] = useState(stored?.vpn ?? false);
  const callbacks = useRef({ vpnActive, onResult, onIp });
  callbacks.current = { vpnActive, onResult, onIp };

  useEffect(() => {
    const kept = results.get(resultKey);
    if (kept) {
      callbacks.current.onIp(kept.info.ip);
      return;
    }
    setPhase("ping");
    setReading(EMPTY_READING);
    setLive({ down: null, up: null });
    setInfo(EMPTY_INFO);
    setVpn(false);
    if (!baseUrl) {
      setPhase("error");
      return;
    }
    const stop = new AbortController();
    const infoLookup = lookUp(baseUrl, stop.signal).then((found) => {
      if (!stop.signal.aborted) {
        setInfo(found);
        callbacks.current.onIp(found.ip);
      }
      return found;
    });
    const vpnCheck = callbacks.current.vpnActive().then(
      (v) => v === true,
      () => false,
    );
    void vpnCheck.then((v) => !stop.signal.aborted && setVpn(v));
    measure({
      baseUrl,
      signal: stop.signal,
      phaseMs,
      onPhase: (p) => p !== "done" && setPhase(p),
      onReading: setReading,
      onLive: (direction, rate) => setLive((l) => ({ ...l, [direction]: rate })),
    })
      .then(async (result) => {
        const [found, throughVpn] = await Promise.all([infoLookup, vpnCheck]);
        if (stop.signal.aborted) return;
        results.set(resultKey, { reading: result, vpn: throughVpn, info: found });
        setPhase("done");
        callbacks.current.onResult(resultSentence(result, found, throughVpn));
      })
      .catch((error: unknown) => {
        if (stop.signal.aborted) return;
        console.error("speed test failed", error);
        setPhase("error");
      });
    return () => stop.abort();
  }, [run, resultKey, baseUrl, results, phaseMs]);

  const again = () => {
    results.delete(resultKey);
    setRun((r) => r + 1);
  };
  const down = phase === "download" ? live.down : reading.down;
  const up = phase === "upload" ? live.up : reading.up;
  const outcome = phase === "done" && reading.down !== null ? verdict(reading.down) : null;
  const rows: [string, string][] = [
    ["Ping", `${msText(reading.ping)}${reading.ping !== null ? " ms" : ""}`],
    ["Jitter", `${msText(reading.jitter)}${reading.jitter !== null ? " ms" : ""}`],
  ];
  if (info.place) rows.push(["From", `${info.place} ${flagOf(info.country)}`.trim()]);
  if (info.isp) rows.push(["ISP", info.isp]);
  if (info.server) rows.push(["Server", `${info.server} ${flagOf(info.serverCountry)}`.trim()]);

  return (
    <article className="assistant-card speed-card" data-card="speed_test" data-phase={phase} aria-busy={phase !== "done" && phase !== "error"}>
      <header className="speed-card__head">
        <span className="speed-card__title">Internet Speed Test</span>
        {PHASE_TEXT[phase] && (
          <span className="speed-card__phase" aria-live="polite">
            {PHASE_TEXT[phase]}
          </span>
        )}
      </header>
      <div className="speed-card__body">
        <Dial rate={down} label="Mbps down" state={dialState("down", phase, reading)} />
        <Dial rate={up} label="Mbps up" state={dialState("up", phase, reading)} />
        <dl className="speed-card__facts">
          {rows.map(([name, value]) => (
            <div key={name} data-fact={name}>
              <dt>{name}</dt>
              <dd>{value}</dd>
            </div>
          ))}
        </dl>
      </div>
      {(outcome || phase === "error") && (
        <footer className="speed-card__foot">
          {outcome ? (
            <p className="speed-card__verdict" data-verdict>
              <strong>{outcome.title}</strong> {outcome.detail}
            </p>
          ) : (
            <p className="speed-card__failed" role="alert">
              {FAILED_TEXT}
            </p>
          )}
          <button type="button" className="speed-card__again" onClick={again}>
            Run again
          </button>
        </footer>
      )}
      {outcome && vpn && (
        <p className="speed-card__vpn" data-vpn-note>
          <SymbolIcon name="vpn_lock" size={16} />
          {VPN_NOTE}
        </p>
      )}
    </article>
  );
}

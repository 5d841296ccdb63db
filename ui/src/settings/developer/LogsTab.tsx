import { useEffect, useRef } from "react";
import { Icon, SettingsIcon } from "../../kit";
import type { SectionProps } from "../sections/props";

/** The colour of a log line: failures red, successes green, the rest grey. */
export function logLineColor(line: string): string {
  if (line.includes("✗")) return "#FF6B6B";
  if (line.includes("✓")) return "#00FF41";
  return "#C8C8C8";
}

export const LOG_SCROLL_DELAY_MS = 50;

/** Logs: the developer log of the last voice input, following its end, with a copy button. */
export function LogsTab({ devLog }: Pick<SectionProps, "devLog">) {
  const end = useRef<HTMLDivElement>(null);
  const { lines, copied, copy } = devLog;
  useEffect(() => {
    if (lines.length === 0) return;
    const timer = setTimeout(() => end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" }), LOG_SCROLL_DELAY_MS);
    return () => clearTimeout(timer);
  }, [lines]);
  return (
    <section className="dev-card dev-logs" aria-label="Terminal Output">
      <div className="dev-card__head">
        <span className="dev-card__glyph" aria-hidden="true">
          <SettingsIcon name="terminal" size={16} />
        </span>
        <div className="dev-card__text">
          <h3 className="dev-card__title">Terminal Output</h3>
          <p className="dev-card__help">Logs from the last voice input</p>
        </div>
        <button
          type="button"
          className="kit-button"
          disabled={lines.length === 0}
          title={copied ? "Copied" : "Copy all developer logs"}
          aria-label={copied ? "Developer logs copied" : "Copy developer logs"}
          onClick={() => void copy()}
        >
          {copied && <Icon name="check" size={14} />}
          {copied ? "Copied" : "Copy logs"}
        </button>
      </div>
      <div className="dev-terminal" role="log" aria-label="Developer log">
        {lines.length === 0 ? (
          <div className="dev-terminal__empty">No output yet. Start a dictation to see logs here.</div>
        ) : (
          lines.map((line, i) => (
            <div key={i} className="dev-terminal__line" style={{ color: logLineColor(line) }}>
              {line}
            </div>
          ))
        )}
        <div ref={end} />
      </div>
    </section>
  );
}

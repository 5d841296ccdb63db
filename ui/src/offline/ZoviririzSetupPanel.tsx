// Setup as it runs: the step and its progress, the four steps, and pause, cancel or retry.
import { OfflineIcon } from "./art";
import { packPresent, setupProgress, SETUP_STEPS } from "./status";
import type { ZoviririzStatus } from "./useZoviririzStatus";

export function setupHead(p: ReturnType<typeof setupProgress>, phase: string): string {
  if (p.percent !== null) return `${p.percent}% downloaded`;
  if (p.current !== null && phase !== "ready") return `Step ${p.current + 1} of 4`;
  return phase === "ready" ? "Complete" : "Needs attention";
}

export function ZoviririzSetupPanel({ state, onRemoveAll }: { state: ZoviririzStatus; onRemoveAll: () => void }) {
  const { status, busy, run } = state;
  const p = setupProgress(status);
  const failed = status.phase === "failed";
  const ready = status.phase === "ready";
  const width = ready ? 100 : p.percent;
  const moving = width === null && !failed;
  const selected = status.pack ? status.packs.find((c) => c.id === status.pack) : undefined;
  return (
    <section className={["zov-setup", failed ? "is-failed" : ""].filter(Boolean).join(" ")} aria-label="Zoviririz setup">
      <div className="zov-setup__head">
        <span role="status">{p.label}</span>
        <strong>{setupHead(p, status.phase)}</strong>
      </div>
      <div
        className={["zov-progress", moving ? "is-moving" : ""].filter(Boolean).join(" ")}
        role="progressbar"
        aria-label={status.phase === "downloading" ? "AI models download" : "Zoviririz setup"}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={width ?? undefined}
        aria-valuetext={`${p.label}. ${p.detail}`}
      >
        <div className="zov-progress__bar" style={{ width: `${width ?? 100}%` }} />
      </div>
      <ol className="zov-setup__steps">
        {SETUP_STEPS.slice(0, 4).map((step, i) => (
          <li key={step.label} className={`is-${p.steps[i]}`} aria-current={p.steps[i] === "current" ? "step" : undefined}>
            <span className="zov-setup__mark" aria-hidden="true">
              {p.steps[i] === "done" ? <OfflineIcon name="check" size={12} /> : i + 1}
            </span>
            {step.label}
          </li>
        ))}
      </ol>
      {failed ? (
        <div className="zov-setup__message">
          <p>Zoviririz is off. Regular online dictation is available.</p>
          <p role="alert" className="zov-setup__error">{status.error ?? p.detail}</p>
        </div>
      ) : (
        <p className="zov-setup__message">{p.detail}</p>
      )}
      {!ready && (
        <div className="zov-setup__actions">
          {failed ? (
            <>
              {status.pack && (
                <button
                  type="button"
                  className="kit-button is-primary"
                  disabled={busy}
                  onClick={() =>
                    void run("offline_start", {
                      pack: status.pack!,
                      download: !(status.installed === status.pack || (selected !== undefined && packPresent(status, selected))),
                    })
                  }
                >
                  Retry setup
                </button>
              )}
              <button type="button" className="kit-button is-secondary" disabled={busy} onClick={onRemoveAll}>
                Delete all models…
              </button>
            </>
          ) : (
            <button type="button" className="kit-button is-secondary" disabled={busy} onClick={() => void run("offline_stop")}>
              {status.phase === "downloading" ? "Pause" : "Cancel"}
            </button>
          )}
        </div>
      )}
    </section>
  );
}

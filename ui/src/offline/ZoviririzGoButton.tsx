// The page's way to start the chosen option: a button that downloads, finishes, turns on or
// switches to it, or a note when there is nothing to press.
import { OfflineIcon } from "./art";
import { goButtonState, type MachineWords } from "./status";
import type { ZoviririzStatus } from "./useZoviririzStatus";

export function ZoviririzGoButton({ option, state, words }: { option: string; state: ZoviririzStatus; words: MachineWords }) {
  const go = goButtonState(option, state.status, state.busy, words);
  switch (go.kind) {
    case "checking":
      return (
        <div className="zov-go">
          <button type="button" className="kit-button is-primary zov-go__button" disabled>
            {go.text}
          </button>
        </div>
      );
    case "tooBig":
      return (
        <p className="zov-note is-info" title={go.tooltip}>
          <OfflineIcon name="info" />
          <span>{go.text}</span>
        </p>
      );
    case "on":
      return (
        <p className="zov-note is-on">
          <OfflineIcon name="check" />
          <span>{go.text}</span>
        </p>
      );
    case "button":
      return (
        <div className="zov-go">
          <button
            type="button"
            className="kit-button is-primary zov-go__button"
            disabled={go.disabled}
            onClick={() => void state.run("offline_start", { pack: option, download: go.download })}
          >
            {go.download && <OfflineIcon name="download" />}
            <span>{go.text}</span>
          </button>
          <span className="zov-go__hint">{go.hint}</span>
        </div>
      );
  }
}

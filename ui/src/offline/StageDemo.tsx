// What the chosen option would type: a small notes window in airplane mode with the typed
// sentence and a blinking caret, the spoken sentence beside it, and the abilities the option brings.
import { OfflineIcon } from "./art";
import { ABILITIES, DEMO, SPOKEN, typedText } from "./demo";
import { PIPELINES, pipelineById, type PipelineId } from "./pipelines";

export function StageDemo({ option, yourMac }: { option: string; yourMac: string }) {
  const name = pipelineById(option)?.name ?? "Zoviririz";
  const typed = DEMO[option as PipelineId]?.typed ?? DEMO["essential-clear"].typed;
  return (
    <section className="zov-stage" aria-labelledby="zov-stage-title">
      <h3 id="zov-stage-title" className="zov-subhead">{`What ${name} would type`}</h3>
      <div className="zov-stage__row">
        <div className="zov-notes" aria-hidden="true">
          <div className="zov-notes__bar">
            <span className="zov-notes__lights"><i /><i /><i /></span>
            <span className="zov-notes__airplane">
              <OfflineIcon name="plane" size={12} />
              Airplane mode
            </span>
          </div>
          <div className="zov-notes__body">
            <div className="zov-notes__date">Today at 9:40 AM</div>
            <div className="zov-notes__title">Dublin trip</div>
            <ul className="zov-notes__items">
              <li>Seat 14A, gate B22</li>
              <li>Charger and adapter packed</li>
            </ul>
            <p className="zov-notes__typed" key={option}>
              {typed.map((piece, i) => (
                <span key={i} className={piece.wrong ? "is-wrong" : undefined}>{piece.text}</span>
              ))}
              <span className="zov-caret" />
            </p>
          </div>
        </div>
        <div className="zov-said">
          <p className="zov-said__quote">
            <OfflineIcon name="voice" size={18} />
            <span className="zov-sr">You say: </span>
            <span>{`“${SPOKEN}”`}</span>
          </p>
          <p className="zov-said__caption">
            Mid-flight, <strong>{name}</strong> wrote this on {yourMac}.
          </p>
          <p className="zov-sr">{`${name} types: ${typedText(typed)}`}</p>
        </div>
      </div>
    </section>
  );
}

export function Abilities({ option }: { option: string }) {
  const name = pipelineById(option)?.name ?? "Zoviririz";
  const at = Math.max(0, PIPELINES.findIndex((p) => p.id === option));
  return (
    <section className="zov-abilities" aria-labelledby="zov-abilities-title">
      <h3 id="zov-abilities-title" className="zov-subhead">{`What ${name} can do`}</h3>
      <ul>
        {ABILITIES.map((a) => {
          const from = PIPELINES.findIndex((p) => p.id === a.from);
          const included = at >= from;
          return (
            <li key={a.label} className={included ? "is-included" : "is-missing"}>
              <span className="zov-abilities__mark" aria-hidden="true">
                {included ? <OfflineIcon name="check" size={14} /> : <OfflineIcon name="lock" size={12} />}
              </span>
              <span>
                {a.label}
                {!included && <span className="zov-abilities__from">{` · ${PIPELINES[from].name}`}</span>}
                <span className="zov-sr">{included ? " (included)" : " (not included)"}</span>
              </span>
            </li>
          );
        })}
      </ul>
    </section>
  );
}

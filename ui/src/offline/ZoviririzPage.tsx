// The Zoviririz page: what the on-device AI is, which size to pick and what it would type, the
// way to set it up and follow setup, and the files it keeps on the computer. It holds only view
// state (the option picked here and the open dialog); everything else comes from the status.
import { useState } from "react";
import { KIT_PALETTE, LeadHeading, PageHeader, Switch } from "../kit";
import { desktopWords } from "../platform/desktopWords";
import { LeadSteps, OfflineIcon } from "./art";
import { QualitySlider } from "./QualitySlider";
import { RemoveDialog } from "./RemoveDialog";
import { Abilities, StageDemo } from "./StageDemo";
import {
  chosenOption,
  fitSummary,
  headerBadge,
  isMeetingOnly,
  isSettingUp,
  machineWords,
  packPresent,
  removeAllText,
  removeOneText,
  type MachineWords,
} from "./status";
import type { ZoviririzStatus } from "./useZoviririzStatus";
import { ZoviririzGoButton } from "./ZoviririzGoButton";
import { ZoviririzSetupPanel } from "./ZoviririzSetupPanel";
import "./zoviririz.css";

type Dialog = { kind: "all" } | { kind: "one"; pack: string } | null;

const SHARED_FILES_TIP = "Another downloaded choice uses the same files. Remove that one first.";

export function ZoviririzPage({ state, words = machineWords(desktopWords()) }: { state: ZoviririzStatus; words?: MachineWords }) {
  const { status, busy, run } = state;
  const [picked, setPicked] = useState<string | null>(null);
  const [dialog, setDialog] = useState<Dialog>(null);
  const option = chosenOption(picked, status);
  const settingUp = isSettingUp(status);
  const fit = fitSummary(status.packs, words);
  const pack = status.packs.find((p) => p.id === option);
  const present = pack !== undefined && packPresent(status, pack);
  const locked = new Set(status.packs.filter((p) => !p.eligible).map((p) => p.id));
  const showStorage = status.diskBytes > 0 || status.packs.some((p) => p.cachedBytes > 0);

  return (
    <div className="zov-page" data-page="offline">
      <div className="zov-page__scroll">
        <PageHeader title="Zoviririz" icon="plug" hue={KIT_PALETTE.mint} badge={<span data-zoviririz-badge="">{headerBadge(status)}</span>} />

        <section className="zov-lead">
          <LeadHeading first="No Wi‑Fi?" second="Keep talking." hue={KIT_PALETTE.mint} />
          <p>
            Sorvane can <strong>{`put a small AI on ${words.yourMac}`}</strong>
            {`, so dictation keeps working on a plane, a train, or anywhere without internet. Download it once and ${words.yourMac} does the rest.`}
          </p>
          <LeadSteps yourMac={words.yourMac} />
        </section>

        <section className="zov-choice">
          <div className="zov-choice__head">
            <div>
              <h2 id="zov-choice-title" className="zov-choice__title">How big should your AI be?</h2>
              <p>
                A bigger AI <strong>writes more like you meant it</strong>, but takes a moment longer. You can change it any time.
              </p>
            </div>
            <span className={["zov-fit", fit.fits ? "is-fits" : "is-short"].join(" ")} data-zoviririz-fit="">
              <OfflineIcon name={fit.fits ? "check" : "info"} size={14} />
              {fit.text}
            </span>
          </div>
          <QualitySlider chosen={option} locked={locked} disabled={settingUp} labelledBy="zov-choice-title" onPick={setPicked} />
          <div className="zov-choice__demo">
            <StageDemo option={option} yourMac={words.yourMac} />
            <Abilities option={option} />
          </div>

          <div className="zov-action">
            {settingUp || status.phase === "failed" ? (
              <ZoviririzSetupPanel state={state} onRemoveAll={() => setDialog({ kind: "all" })} />
            ) : (
              <ZoviririzGoButton option={option} state={state} words={words} />
            )}
            {pack && (present || pack.cachedBytes > 0) && (
              <div className="zov-here">
                {present && (
                  <span className="zov-here__present">
                    <OfflineIcon name="check" size={14} />
                    {`Already on ${words.yourMac}`}
                  </span>
                )}
                {pack.cachedBytes > 0 && (
                  <button
                    type="button"
                    className="kit-button is-secondary zov-here__remove"
                    disabled={busy || settingUp || pack.removableBytes === 0}
                    title={pack.removableBytes === 0 ? SHARED_FILES_TIP : undefined}
                    onClick={() => setDialog({ kind: "one", pack: pack.id })}
                  >
                    {`Remove from ${words.thisMac}`}
                  </button>
                )}
              </div>
            )}
          </div>
        </section>

        {isMeetingOnly(status) && (
          <p className="zov-note is-info" data-zoviririz-meeting="">
            <OfflineIcon name="info" />
            <span>Running for a meeting right now. Dictation stays online until you turn Zoviririz on.</span>
          </p>
        )}

        {showStorage && (
          <section className="zov-storage">
            <div className="zov-storage__row">
              <div className="zov-storage__text" id="zov-instant-text">
                <strong>Start instantly</strong>
                <span>{`Zoviririz switches on with no wait. ${words.YourMac} keeps a little memory set aside for it.`}</span>
              </div>
              <Switch
                checked={status.keepReady}
                disabled={busy || settingUp}
                label="Start instantly"
                describedBy="zov-instant-text"
                onChange={() => void run("offline_set_keep_ready", { enabled: !status.keepReady })}
              />
            </div>
            <div className="zov-storage__row">
              <button type="button" className="kit-button is-secondary zov-remove-all" disabled={busy || settingUp} onClick={() => setDialog({ kind: "all" })}>
                <OfflineIcon name="trash" />
                Remove all downloaded AI
              </button>
            </div>
          </section>
        )}
      </div>

      {dialog?.kind === "all" && (
        <RemoveDialog
          text={removeAllText(words)}
          onCancel={() => setDialog(null)}
          onConfirm={() => {
            setDialog(null);
            void run("offline_remove");
          }}
        />
      )}
      {dialog?.kind === "one" && (
        <RemoveDialog
          text={removeOneText(dialog.pack, status, words)}
          onCancel={() => setDialog(null)}
          onConfirm={() => {
            setDialog(null);
            void run("offline_remove_pack", { pack: dialog.pack });
          }}
        />
      )}
    </div>
  );
}


// The Zoviririz switch, and the three pulsing dots that stand in its place while a change is
// being applied or a setup started from the switch runs.
import type { MouseEvent, PointerEvent } from "react";
import { Switch } from "../kit";
import { activityLabel, installedUsable, isOn, isSettingUp } from "./status";
import type { ZoviririzStatus } from "./useZoviririzStatus";

export function ZoviririzActivity({ state }: { state: Pick<ZoviririzStatus, "status" | "busy"> }) {
  const label = activityLabel(state.status, state.busy);
  return (
    <span className="zov-activity" role="status" aria-label={label} title={label}>
      <span />
      <span />
      <span />
    </span>
  );
}

// Presses on the switch stay with the switch: the entry around it has its own press effect.
const keep = (e: MouseEvent | PointerEvent) => e.stopPropagation();

export function ZoviririzSwitch({ state }: { state: ZoviririzStatus }) {
  const { status, busy, run } = state;
  if (busy || (isSettingUp(status) && status.dictation)) return <ZoviririzActivity state={state} />;
  const on = isOn(status);
  const enabled = installedUsable(status);
  const tip = !enabled ? "Finish setup in Zoviririz settings first" : on ? "Turn Zoviririz off" : "Turn Zoviririz on";
  return (
    <span className="zov-switch" onPointerDown={keep} onClick={keep} title={tip}>
      <Switch
        checked={on}
        disabled={!enabled}
        label="Sorvane Zoviririz"
        title={tip}
        onChange={() => {
          if (on) void run("offline_stop");
          else if (status.installed) void run("offline_start", { pack: status.installed, download: false });
        }}
      />
    </span>
  );
}

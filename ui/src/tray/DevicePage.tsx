// The popover's input device choice: the system default or one of the listed microphones.
import { useCallback, useEffect, useState } from "react";
import { invoke } from "../bridge";

export function DevicePage({ onBack, chosen, choose }: { onBack: () => void; chosen: string | null; choose: (d: string | null) => void }) {
  const [devices, setDevices] = useState<{ defaultDevice: string | null; devices: string[] }>({ defaultDevice: null, devices: [] });
  const load = useCallback(() => {
    invoke("list_input_devices").then(setDevices, () => setDevices({ defaultDevice: null, devices: [] }));
  }, []);
  useEffect(load, [load]);
  const tick = (on: boolean) => <span className="tray-tick">{on ? "✓" : ""}</span>;
  return (
    <div className="tray-sub">
      <div className="tray-sub__head">
        <button type="button" className="tray-back" onClick={onBack}>‹ Back</button>
        <strong>Input Device</strong>
      </div>
      <div className="tray-menu">
        <button type="button" className="tray-menu__item" onClick={() => choose(null)}>
          {tick(chosen === null)}<span>System Default ({devices.defaultDevice ?? "auto"})</span>
        </button>
        {chosen !== null && !devices.devices.includes(chosen) && (
          <button type="button" className="tray-menu__item" disabled>{tick(true)}<span>{chosen} (Unavailable)</span></button>
        )}
        {devices.devices.map((d) => (
          <button key={d} type="button" className="tray-menu__item" onClick={() => choose(d)}>{tick(chosen === d)}<span>{d}</span></button>
        ))}
        <button type="button" className="tray-menu__item" onClick={load}><span>Refresh Devices</span></button>
      </div>
    </div>
  );
}

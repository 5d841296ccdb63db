// Zoviririz in the menu-bar popover (a row: the title, which opens the page in the main window,
// and the switch) and in the main window's sidebar (an entry that shows the page, with the switch
// inside it).
import { NavIcon } from "../kit";
import { entryTooltip, isOn } from "./status";
import type { ZoviririzStatus } from "./useZoviririzStatus";
import { ZoviririzSwitch } from "./ZoviririzSwitch";

export function ZoviririzPopoverRow({ state, onOpen }: { state: ZoviririzStatus; onOpen: () => void }) {
  return (
    <div className="tray-toggle zov-row" data-zoviririz-row="">
      <button type="button" className="zov-row__title" title={entryTooltip(state.status)} onClick={onOpen}>
        Sorvane Zoviririz
      </button>
      <ZoviririzSwitch state={state} />
    </div>
  );
}

export function ZoviririzSidebarEntry({ state, active, onShow }: { state: ZoviririzStatus; active: boolean; onShow: () => void }) {
  const on = isOn(state.status);
  return (
    <div
      className={["nav-item", "lg-squish", "zov-entry", active ? "active" : "", on ? "is-on" : ""].filter(Boolean).join(" ")}
      data-page-entry="offline"
      data-on={on ? "" : undefined}
    >
      <button type="button" className="zov-entry__label" aria-current={active ? "page" : undefined} data-page-id="offline" onClick={onShow}>
        <NavIcon name="offline" />
        <span>Zoviririz</span>
      </button>
      <ZoviririzSwitch state={state} />
    </div>
  );
}

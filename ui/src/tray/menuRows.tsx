// A row of the popover's menus: a label and a value, or a chevron when it opens a page.
export function Row({ label, value, onClick }: { label: string; value?: string; onClick: () => void }) {
  return (
    <button type="button" role="menuitem" className="tray-menu__item" onClick={onClick}>
      <span>{label}</span>
      {value !== undefined && <span className="tray-menu__value">{value}</span>}
      {value === undefined && <span className="tray-menu__chevron">›</span>}
    </button>
  );
}

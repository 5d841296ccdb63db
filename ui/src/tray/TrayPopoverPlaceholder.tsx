/** Stands in for the menu-bar popover until it is built. */
export function TrayPopoverPlaceholder() {
  return (
    <div data-window-view="tray-popover" className="view">
      <p className="muted">Sorvane</p>
    </div>
  );
}

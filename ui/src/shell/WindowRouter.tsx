import { useEffect, useState, type ComponentType } from "react";
import { currentWindowLabel } from "../bridge";
import { MainWindowPlaceholder } from "../main-window/MainWindowPlaceholder";
import { OverlayPlaceholder } from "../overlay/OverlayPlaceholder";
import { PermissionGuidePlaceholder } from "../permissions/PermissionGuidePlaceholder";
import { RecorderPlaceholder } from "../recorder/RecorderPlaceholder";
import { TrayPopoverPlaceholder } from "../tray/TrayPopoverPlaceholder";

// A Map, not an object literal: a label such as "constructor" must not find Object.prototype.
const viewsByLabel = new Map<string, ComponentType>([
  ["visualizer", OverlayPlaceholder],
  ["tray-popover", TrayPopoverPlaceholder],
  ["permission-guide", PermissionGuidePlaceholder],
  ["recorder", RecorderPlaceholder],
]);

/** Root view of every window: picks the view from the window label in the page address. */
export function WindowRouter() {
  // Nothing on the first render, so a transparent window (the overlay) never flashes the main view.
  const [label, setLabel] = useState<string | null>(null);
  useEffect(() => {
    setLabel(currentWindowLabel());
  }, []);

  if (label === null) return null;
  const View = viewsByLabel.get(label) ?? MainWindowPlaceholder;
  return <View />;
}

import { useEffect, useMemo, useState, type ComponentType } from "react";
import { currentWindowLabel } from "../bridge";
import { OverlayView } from "../overlay/window/OverlayView";
import { PermissionGuideWindow } from "../permissions/PermissionGuide";
import { SaveDialogHost } from "../platform/SaveDialogHost";
import { usePlatformInfo } from "../platform/usePlatformInfo";
import { RecorderPlaceholder } from "../recorder/RecorderPlaceholder";
import { windowListEffects } from "./frame/ListPagesProvider";
import { ListWriter } from "../lists/listSetting";
import { settingsStore } from "../store/settingsStore";
import { TrayPopover } from "../tray/TrayPopover";
import { useUsageLogAppender } from "../usage/useUsageLog";
import { useWindowAppearance } from "../appearance/useWindowAppearance";
import { MainFrame } from "./frame/MainFrame";
import { SignInGate } from "../account/gate/SignInGate";

/** The main window, and any window whose label is not one of the others: the gated frame. */
function MainWindow({ label }: { label: string }) {
  const store = settingsStore();
  const appearance = useWindowAppearance({ store, tintLayer: true, syncChrome: true });
  // One write queue per list for the whole window: the pages and the account sync share it.
  const lists = useMemo(() => new ListWriter(windowListEffects(store)), [store]);
  usePlatformInfo();
  return (
    <div data-window-view="main" className="window-main">
      <SignInGate store={store} isMainWindow={label === "main"} lists={lists}>
        <MainFrame store={store} appearance={appearance} lists={lists} />
      </SignInGate>
      {/* Where the desktop has no save dialog, the core asks this window to draw one. */}
      <SaveDialogHost />
    </div>
  );
}

/** The dictation pill: appearance without the tint layer, and the usage log's second writer. */
function OverlayWindow() {
  const store = settingsStore();
  useWindowAppearance({ store, tintLayer: false, syncChrome: false });
  // Usage entries carry the platform the window holds when they are built.
  usePlatformInfo();
  useUsageLogAppender({ store });
  return <OverlayView store={store} />;
}

function TrayPopoverWindow() {
  usePlatformInfo();
  useWindowAppearance({ store: settingsStore(), tintLayer: true, syncChrome: false });
  return <TrayPopover />;
}

// A Map, not an object literal: a label such as "constructor" must not find Object.prototype.
const viewsByLabel = new Map<string, ComponentType>([
  ["visualizer", OverlayWindow],
  ["tray-popover", TrayPopoverWindow],
  ["permission-guide", PermissionGuideWindow],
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
  const View = viewsByLabel.get(label);
  return View ? <View /> : <MainWindow label={label} />;
}

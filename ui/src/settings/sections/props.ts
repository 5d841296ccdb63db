// What the main window hands every Settings section.
import type { AccountContext } from "../../account/gate/SignInGate";
import type { WindowAppearance } from "../../appearance/useWindowAppearance";
import type { AccountIdentity } from "../../account/identity";
import type { DevLog } from "../useDevLog";
import type { MainSettingsState } from "../useMainSettings";
import type { PermissionWatch } from "../../permissions/usePermissionWatcher";
import type { MainSettings } from "../mainSettings";
import type { SettingsStore } from "../../store/settingsStore";
import type { ShortcutsState } from "../shortcuts/useShortcuts";

export interface SectionProps {
  store: SettingsStore;
  state: MainSettingsState;
  settings: MainSettings;
  account: AccountContext;
  identity: AccountIdentity;
  onAvatarError: (url: string) => void;
  /** The window's appearance and its writer; absent where the window has none (unit tests). */
  appearance?: WindowAppearance;
  devLog: DevLog;
  permissions: PermissionWatch;
  /** The window's hotkeys, recorder and conflicts; absent where the window has none (unit tests). */
  shortcuts?: ShortcutsState;
  /** Closes Settings and shows the Zoviririz page. */
  openOffline: () => void;
}

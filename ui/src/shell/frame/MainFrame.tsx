// The signed-in main window: the sidebar with the pages and the account button, the content
// area showing one page, the Settings overlay, the account menu and the sign-out dialog.
// It only ever runs inside the sign-in gate, so the account is always there.
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { listen } from "../../bridge";
import { listenUntilStopped } from "../../bridge/client";
import { reachableSection, type SettingsSectionId } from "../../settings/sections";
import type { SectionTabs } from "../../settings/sectionViews";
import type { SettingsStore } from "../../store/settingsStore";
import { useDevLog } from "../../settings/useDevLog";
import { useMainSettings } from "../../settings/useMainSettings";
import { useShortcuts } from "../../settings/shortcuts/useShortcuts";
import type { WindowAppearance } from "../../appearance/useWindowAppearance";
import { useMainWindowUsageLog } from "../../usage/useUsageLog";
import { useAccount, type AccountContext } from "../../account/gate/SignInGate";
import { dragInTopStrip, startWindowDrag } from "../../platform/windowDrag";
import { AccountMenu, type AttentionFlags } from "./AccountMenu";
import { useReadyUpdate } from "../../updater/updates";
import { DodoMetricsProvider, useDodoMetrics } from "../../home/useDodoMetrics";
import { FrameSettings } from "./FrameSettings";
import { useDevicesReloadOnMicGrant, useFrameIdentity } from "./frameHooks";
import type { PageId } from "../../pages/props";
import { EDGE_TO_EDGE, PAGE_VIEWS } from "./pages";
import { Sidebar } from "./Sidebar";
import { ListPagesProvider, useListPages } from "./ListPagesProvider";
import { MeetingsProvider, useMeetings } from "../../meetings/useMeetings";
import type { ListWriter } from "../../lists/listSetting";
import { PermissionSetup } from "../../permissions/PermissionSetup";
import { HotkeyBanner, HotkeyWayBanner } from "../../home/HotkeyBanner";
import { setupWanted } from "../../permissions/setup";
import { useMainWindowPermissions } from "../../permissions/useMainWindowPermissions";
import { ZoviririzProvider } from "../../offline/ZoviririzContext";
import { useZoviririzStatus } from "../../offline/useZoviririzStatus";
import { useFrameRequests } from "./frameRequests";
import { SignOutDialog } from "./SignOutDialog";

export { isOpenSettingsShortcut, requestedSection } from "./frameRequests";

const TOP_DRAG_STRIP_PX = 40;

export interface MainFrameProps {
  store: SettingsStore;
  appearance?: WindowAppearance;
  /** The window's list writer, which the account sync writes through too. */
  lists?: ListWriter;
}

export function MainFrame({ store, appearance, lists }: MainFrameProps) {
  const account = useAccount();
  // The gate renders the frame only while signed in; anything else is a wiring mistake.
  if (!account) throw new Error("the main window frame needs a signed-in account");
  // The list pages' state (and the answer to Fix spelling) lives as long as the window, also while
  // the setup screen stands in front of the pages.
  return (
    <ListPagesProvider store={store} refreshAccount={account.refreshAccount} canSync writer={lists}>
      <SignedInFrame account={account} store={store} appearance={appearance} />
    </ListPagesProvider>
  );
}

function SignedInFrame({ account, store, appearance }: MainFrameProps & { account: AccountContext }) {
  const [page, setPage] = useState<PageId>("home");
  const [openSection, setOpenSection] = useState<SettingsSectionId | null>(null);
  const [lastSection, setLastSection] = useState<SettingsSectionId>("general");
  const [signOutOpen, setSignOutOpen] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [metricsRefresh, setMetricsRefresh] = useState(0);
  const [sectionTabs, setSectionTabs] = useState<SectionTabs>({ appearance: "window", developer: "pipeline" });
  const accountButton = useRef<HTMLButtonElement>(null);
  const settingsState = useMainSettings(store);
  const devLog = useDevLog();
  // On a Mac, a missing required permission shows the setup screen once per window life.
  // The platform is known once the settings load finished (it reads the platform first).
  const onMac = settingsState.settings !== null && settingsState.platform.platform === "macos";
  const { watch: permissions, setupShown, dismissSetup } = useMainWindowPermissions(openSection === "system", onMac);

  const isDeveloper = account.accountState.profile?.is_developer === true;
  const { identity, shortName, onAvatarError } = useFrameIdentity(account);

  // Home's figures, and the popover's time saved through their cache, stay current on every page.
  const metrics = useDodoMetrics(account.session, metricsRefresh);

  useMainWindowUsageLog({
    store,
    refreshAccount: account.refreshAccount,
    onSession: () => setMetricsRefresh((n) => n + 1),
  });

  /** Opens Settings at a section (which becomes the last one), or at the last one. */
  const openSettings = useCallback(
    (section?: SettingsSectionId) => {
      const target = reachableSection(section ?? lastSection, isDeveloper);
      setLastSection(target);
      setOpenSection(target);
    },
    [lastSection, isDeveloper],
  );

  // The hotkeys' conflicts live as long as the window; a new user's clash opens Settings here.
  const shortcuts = useShortcuts(store, settingsState, () => openSettings("shortcuts"));
  const shortcutsNeedAttention = shortcuts.attention > 0;
  const dictationIssue = shortcuts.issues.find((issue) => issue.role === "dictation") ?? null;
  const dictationStatus = shortcuts.statuses?.find((status) => status.role === "dictation") ?? null;
  const attention: AttentionFlags = useMemo(() => {
    const flags = new Set<SettingsSectionId>();
    if (setupWanted(permissions.rows)) flags.add("system");
    if (shortcutsNeedAttention) flags.add("shortcuts");
    return flags;
  }, [permissions.rows, shortcutsNeedAttention]);

  // A section that became unreachable (the profile lost `is_developer`) falls back to About.
  useEffect(() => {
    if (openSection && reachableSection(openSection, isDeveloper) !== openSection) setOpenSection("about");
  }, [openSection, isDeveloper]);

  const showZoviririz = useCallback(() => {
    setOpenSection(null);
    setPage("offline");
  }, []);
  useFrameRequests({ openSettings, showZoviririz });

  useDevicesReloadOnMicGrant(permissions.rows, settingsState.reloadDevices);

  // The window's copy of the on-device engine's status: the sidebar entry, the Zoviririz page and
  // the Meetings page's meeting-mode choices read it.
  const zoviririz = useZoviririzStatus();

  // The Meetings page's data; "open-meeting" shows the page through it.
  const lists = useListPages();
  const meetings = useMeetings({
    signedIn: true,
    settings: settingsState.settings,
    write: settingsState.write,
    offline: zoviririz.status,
    tags: lists.notes,
    generateTitle: lists.generateTitle,
    showPage: setPage,
    listen: (event, handler) => listenUntilStopped(listen, event, handler),
  });

  const onWindowDrag = useCallback((e: MouseEvent<HTMLElement>) => startWindowDrag(e), []);
  const goToPage = useCallback((next: PageId) => setPage(next), []);
  const readyUpdate = useReadyUpdate();
  const Page = PAGE_VIEWS[page];

  if (setupShown) {
    return (
      <PermissionSetup
        watch={permissions}
        hotkey={settingsState.settings?.hotkey ?? settingsState.platform.defaultHotkeys.dictation}
        hotkeyIssue={dictationIssue}
        onChooseHotkey={() => {
          dismissSetup();
          openSettings("shortcuts");
        }}
        onWindowDrag={onWindowDrag}
        onDismiss={dismissSetup}
      />
    );
  }

  return (
    <div className="main-frame" data-window-frame="main" onMouseDown={dragInTopStrip(TOP_DRAG_STRIP_PX)}>
      <Sidebar
        zoviririz={zoviririz}
        page={page}
        onPage={setPage}
        readyUpdate={readyUpdate}
        accountButton={accountButton}
        settingsOpen={openSection !== null}
        menuOpen={menuOpen}
        onToggleMenu={() => setMenuOpen((open) => !open)}
        identity={identity}
        shortName={shortName}
        onAvatarError={onAvatarError}
        onWindowDrag={onWindowDrag}
      />

      <main className={["content", EDGE_TO_EDGE.has(page) ? "is-edge" : "is-padded"].join(" ")} data-page-shown={page}>
        {page === "home" && dictationIssue && <HotkeyBanner issue={dictationIssue} onChoose={() => openSettings("shortcuts")} />}
        {page === "home" && !dictationIssue && dictationStatus?.way === "command" && (
          <HotkeyWayBanner status={dictationStatus} onSetUp={() => openSettings("shortcuts")} />
        )}
        <ZoviririzProvider value={zoviririz}>
        <MeetingsProvider value={meetings}>
        <DodoMetricsProvider value={metrics}>
          <Page key={page} shortName={shortName} onWindowDrag={onWindowDrag} goToPage={goToPage} />
        </DodoMetricsProvider>
        </MeetingsProvider>
        </ZoviririzProvider>
      </main>

      {openSection && (
        <FrameSettings
          section={openSection}
          onSelect={(id) => openSettings(id)}
          onClose={() => setOpenSection(null)}
          escapeMayClose={shortcuts.recording === null}
          onWindowDrag={onWindowDrag}
          identity={identity}
          onAvatarError={onAvatarError}
          isDeveloper={isDeveloper}
          attention={attention}
          tabs={sectionTabs}
          onTabs={setSectionTabs}
          store={store}
          state={settingsState}
          account={account}
          appearance={appearance}
          devLog={devLog}
          permissions={permissions}
          shortcuts={shortcuts}
          openOffline={showZoviririz}
        />
      )}

      {menuOpen && accountButton.current && (
        <AccountMenu
          identity={identity}
          isDeveloper={isDeveloper}
          attention={attention}
          readyUpdate={readyUpdate}
          anchor={accountButton.current}
          onAvatarError={onAvatarError}
          onSection={(id) => {
            setMenuOpen(false);
            openSettings(id);
          }}
          onSignOut={() => {
            setMenuOpen(false);
            setSignOutOpen(true);
          }}
          onClose={() => setMenuOpen(false)}
        />
      )}

      {signOutOpen && (
        <SignOutDialog
          email={identity.email}
          onCancel={() => setSignOutOpen(false)}
          onSignOut={() => {
            setSignOutOpen(false);
            void account.signOut();
          }}
        />
      )}
    </div>
  );
}

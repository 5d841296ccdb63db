// The signed-in main window: the sidebar with the pages and the account button, the content
// area showing one page, the Settings overlay, the account menu and the sign-out dialog.
// It only ever runs inside the sign-in gate, so the account is always there.
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { listen } from "../../bridge";
import { listenUntilStopped } from "../../bridge/client";
import { isRecord } from "../../bridge/protocol";
import { ConfirmDialog } from "../../kit";
import { isSettingsSectionId, reachableSection, type SettingsSectionId } from "../../settings/sections";
import type { SectionTabs } from "../../settings/sectionViews";
import type { SettingsStore } from "../../settings/store";
import { useDevLog } from "../../settings/useDevLog";
import { useMainSettings } from "../../settings/useMainSettings";
import { useShortcuts } from "../../settings/shortcuts/useShortcuts";
import type { WindowAppearance } from "../appearance/useWindowAppearance";
import { useMainWindowUsageLog } from "../../usage/useUsageLog";
import { useAccount, type AccountContext } from "../../account/gate/SignInGate";
import { dragInTopStrip, startWindowDrag } from "../windowDrag";
import { AccountMenu, type AttentionFlags } from "./AccountMenu";
import { useReadyUpdate } from "../../updater/updates";
import { useDodoMetrics } from "../../home/useDodoMetrics";
import { FrameSettings } from "./FrameSettings";
import { accountIdentity, shortNameOf } from "./identity";
import { EDGE_TO_EDGE, PAGE_VIEWS, type PageId } from "./pages";
import { Sidebar } from "./Sidebar";
import { ListPagesProvider, useListPages } from "../../lists/ListPagesProvider";
import { MeetingsProvider, useMeetings } from "../../meetings/useMeetings";
import type { ListWriter } from "../../lists/listSetting";
import { PermissionSetup } from "../../permissions/PermissionSetup";
import { HotkeyBanner } from "../../home/HotkeyBanner";
import { setupWanted } from "../../permissions/setup";
import { useMainWindowPermissions } from "../../permissions/useMainWindowPermissions";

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

/** The section an "open-settings" payload asks for: {section} names one; anything else means the last one. */
export function requestedSection(payload: unknown): SettingsSectionId | undefined {
  return isRecord(payload) && isSettingsSectionId(payload.section) ? payload.section : undefined;
}

/** Command+comma (Control+comma elsewhere) without Option or Shift. */
export function isOpenSettingsShortcut(e: Pick<KeyboardEvent, "key" | "metaKey" | "ctrlKey" | "altKey" | "shiftKey">): boolean {
  return e.key === "," && (e.metaKey || e.ctrlKey) && !e.altKey && !e.shiftKey;
}

function SignedInFrame({ account, store, appearance }: MainFrameProps & { account: AccountContext }) {
  const [page, setPage] = useState<PageId>("home");
  const [openSection, setOpenSection] = useState<SettingsSectionId | null>(null);
  const [lastSection, setLastSection] = useState<SettingsSectionId>("general");
  const [signOutOpen, setSignOutOpen] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [failedAvatars, setFailedAvatars] = useState<ReadonlySet<string>>(() => new Set());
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
  const identity = useMemo(
    () => accountIdentity(account.user, account.accountState, failedAvatars),
    [account.user, account.accountState, failedAvatars],
  );
  const shortName = shortNameOf(identity.name === "Signed in" ? identity.email : identity.name);
  const onAvatarError = useCallback((url: string) => {
    setFailedAvatars((failed) => (failed.has(url) ? failed : new Set([...failed, url])));
  }, []);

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

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isOpenSettingsShortcut(e)) return;
      e.preventDefault();
      openSettings();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [openSettings]);

  // What other windows and the core ask of this one. Registered once for the frame's life; the
  // handlers read the latest callbacks through a ref.
  const handlers = useRef({ openSettings });
  handlers.current = { openSettings };
  useEffect(() => {
    const stops = [
      listenUntilStopped(listen, "open-settings", (e) => handlers.current.openSettings(requestedSection(e.payload))),
      listenUntilStopped(listen, "open-zoviririz-settings", () => {
        setOpenSection(null);
        setPage("offline");
      }),
      listenUntilStopped(listen, "account-gate-message", (e) => {
        const p: Record<string, unknown> = isRecord(e.payload) ? e.payload : {};
        console.warn(`[AccountGate] ${String(p.reason ?? "")}: ${String(p.message ?? "")}`);
        handlers.current.openSettings("details");
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);

  // A microphone just allowed can be listed now.
  const micStatus = permissions.rows?.find((p) => p.id === "microphone")?.status;
  const lastMicStatus = useRef(micStatus);
  const { reloadDevices } = settingsState;
  useEffect(() => {
    if (micStatus === "granted" && lastMicStatus.current !== undefined && lastMicStatus.current !== "granted") void reloadDevices();
    lastMicStatus.current = micStatus;
  }, [micStatus, reloadDevices]);

  // The Meetings page's data; "open-meeting" shows the page through it. The on-device engine
  // reports no status yet, so none is asked for.
  const lists = useListPages();
  const meetings = useMeetings({
    signedIn: true,
    settings: settingsState.settings,
    write: settingsState.write,
    offline: null,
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
        <MeetingsProvider value={meetings}>
          <Page
            key={page}
            session={account.session}
            shortName={shortName}
            metrics={metrics}
            onWindowDrag={onWindowDrag}
            goToPage={goToPage}
            openMeeting={meetings.openMeeting}
          />
        </MeetingsProvider>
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
          openOffline={() => {
            setOpenSection(null);
            setPage("offline");
          }}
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
        <ConfirmDialog
          title="Sign out of Sorvane?"
          body={`You're signed in as ${identity.email}. You can sign back in at any time.`}
          onCancel={() => setSignOutOpen(false)}
          actions={[
            {
              label: "Sign out",
              tone: "danger",
              onClick: () => {
                setSignOutOpen(false);
                void account.signOut();
              },
            },
          ]}
        />
      )}
    </div>
  );
}

// The signed-in main window: the sidebar with the pages and the account button, the content
// area showing one page, the Settings overlay, the account menu and the sign-out dialog.
// It only ever runs inside the sign-in gate, so the account is always there.
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { ConfirmDialog, Icon, NavIcon, NavIndicator, squishOnPress, Wordmark } from "../../kit";
import { reachableSection, sectionInfo, type SettingsSectionId } from "../../settings/sections";
import { currentTimeZone } from "../../settings/rules";
import { SECTION_VIEWS } from "../../settings/sectionViews";
import type { SettingsStore } from "../../settings/store";
import { useMainWindowUsageLog } from "../../usage/useUsageLog";
import { useAccount, type AccountContext } from "../gate/SignInGate";
import { dragInTopStrip, startWindowDrag } from "../windowDrag";
import { AccountMenu, type AttentionFlags } from "./AccountMenu";
import { SidebarUpdateButton, UpdateCheckingMark } from "../../updater/UpdateControls";
import { useReadyUpdate } from "../../updater/updates";
import { Avatar } from "./Avatar";
import { accountIdentity, shortNameOf } from "./identity";
import { EDGE_TO_EDGE, PAGE_VIEWS, PAGES, type PageId } from "./pages";
import { ListPagesProvider } from "../../lists/ListPagesProvider";
import { FirstRunSetup } from "../../permissions/FirstRunSetup";

const TOP_DRAG_STRIP_PX = 40;
const NO_ATTENTION: AttentionFlags = new Set();

export function MainFrame({ store }: { store: SettingsStore }) {
  const account = useAccount();
  // The gate renders the frame only while signed in; anything else is a wiring mistake.
  if (!account) throw new Error("the main window frame needs a signed-in account");
  return <SignedInFrame account={account} store={store} />;
}

/** Command+comma (Control+comma elsewhere) without Option or Shift. */
export function isOpenSettingsShortcut(e: Pick<KeyboardEvent, "key" | "metaKey" | "ctrlKey" | "altKey" | "shiftKey">): boolean {
  return e.key === "," && (e.metaKey || e.ctrlKey) && !e.altKey && !e.shiftKey;
}

function SignedInFrame({ account, store }: { account: AccountContext; store: SettingsStore }) {
  const [page, setPage] = useState<PageId>("home");
  const [openSection, setOpenSection] = useState<SettingsSectionId | null>(null);
  const [lastSection, setLastSection] = useState<SettingsSectionId>("general");
  const [signOutOpen, setSignOutOpen] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [failedAvatars, setFailedAvatars] = useState<ReadonlySet<string>>(() => new Set());
  const [metricsRefresh, setMetricsRefresh] = useState(0);
  const accountButton = useRef<HTMLButtonElement>(null);

  const isDeveloper = account.accountState.profile?.is_developer === true;
  const identity = useMemo(
    () => accountIdentity(account.user, account.accountState, failedAvatars),
    [account.user, account.accountState, failedAvatars],
  );
  const shortName = shortNameOf(identity.name === "Signed in" ? identity.email : identity.name);
  const onAvatarError = useCallback((url: string) => {
    setFailedAvatars((failed) => (failed.has(url) ? failed : new Set([...failed, url])));
  }, []);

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

  const onWindowDrag = useCallback((e: MouseEvent<HTMLElement>) => startWindowDrag(e), []);
  const goToPage = useCallback((next: PageId) => setPage(next), []);
  const readyUpdate = useReadyUpdate();
  const Page = PAGE_VIEWS[page];
  const homeKey = `${account.user.id}:${currentTimeZone()}`;

  return (
    <div className="main-frame" data-window-frame="main" onMouseDown={dragInTopStrip(TOP_DRAG_STRIP_PX)}>
      <aside className="sidebar">
        <div className="sidebar__top" onMouseDown={onWindowDrag}>
          <Wordmark height={24} />
        </div>
        <nav className="sidebar__nav" aria-label="Pages" data-nav-group="" onPointerDown={squishOnPress}>
          {PAGES.map(({ id, label }) => (
            <button
              key={id}
              type="button"
              className={["nav-item", "lg-squish", page === id ? "active" : ""].filter(Boolean).join(" ")}
              aria-current={page === id ? "page" : undefined}
              data-page-id={id}
              onClick={() => setPage(id)}
            >
              <NavIcon name={id} />
              <span>{label}</span>
            </button>
          ))}
          <NavIndicator activeKey={page} glass />
        </nav>
        <div className="sidebar__bottom">
          <SidebarUpdateButton ready={readyUpdate} />
          <button
            ref={accountButton}
            type="button"
            className={["account-button", "lg-squish", openSection ? "is-active" : ""].filter(Boolean).join(" ")}
            title="Account and settings (⌘,)"
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            onPointerDown={squishOnPress}
            onClick={() => setMenuOpen((open) => !open)}
          >
            <Avatar identity={identity} size={30} onAvatarError={onAvatarError} />
            <span className="account-button__name">{shortName}</span>
            <UpdateCheckingMark />
          </button>
        </div>
      </aside>

      <main className={["content", EDGE_TO_EDGE.has(page) ? "is-edge" : "is-padded"].join(" ")} data-page-shown={page}>
        <ListPagesProvider store={store} refreshAccount={account.refreshAccount} canSync>
          <Page
            key={page === "home" ? homeKey : page}
            session={account.session}
            shortName={shortName}
            metricsRefresh={metricsRefresh}
            onWindowDrag={onWindowDrag}
            goToPage={goToPage}
          />
        </ListPagesProvider>
      </main>

      <FirstRunSetup store={store} watching={openSection === "system"} onWindowDrag={onWindowDrag} />

      {openSection && (
        <SettingsOverlay section={openSection} onClose={() => setOpenSection(null)} onWindowDrag={onWindowDrag} />
      )}

      {menuOpen && accountButton.current && (
        <AccountMenu
          identity={identity}
          isDeveloper={isDeveloper}
          attention={NO_ATTENTION}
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

/**
 * Settings drawn over the window while a section is open. The sections' own pages replace this
 * body as they are built; until then it names the section and closes.
 */
function SettingsOverlay({
  section,
  onClose,
  onWindowDrag,
}: {
  section: SettingsSectionId;
  onClose: () => void;
  onWindowDrag: (e: MouseEvent<HTMLElement>) => void;
}) {
  const info = sectionInfo(section);
  const Body = SECTION_VIEWS[section];
  const dialog = useRef<HTMLDivElement>(null);
  useEffect(() => {
    dialog.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);
  return (
    <div
      className="settings-backdrop"
      onMouseDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.clientY - e.currentTarget.getBoundingClientRect().top < TOP_DRAG_STRIP_PX) onWindowDrag(e);
        else onClose();
      }}
    >
      <div ref={dialog} className="settings-dialog" role="dialog" aria-modal="true" aria-label="Settings" tabIndex={-1} data-section={section}>
        <header className="settings-dialog__header">
          <div>
            <h2>{info.label}</h2>
            <p className="muted">{info.description}</p>
          </div>
          <button type="button" className="icon-button" aria-label="Close settings" title="Close (Esc)" onClick={onClose}>
            <Icon name="close" size={16} />
          </button>
        </header>
        {Body && (
          <div className="settings-dialog__body">
            <Body />
          </div>
        )}
      </div>
    </div>
  );
}

// The main window's sidebar: the wordmark (a drag handle), the pages (Zoviririz's entry with its
// switch), the update button and the account button that opens the account menu.
import type { MouseEvent, RefObject } from "react";
import { NavIcon, NavIndicator, squishOnPress, Wordmark } from "../../kit";
import { SidebarUpdateButton, UpdateCheckingMark } from "../../updater/UpdateControls";
import type { ReadyUpdate } from "../../updater/updates";
import { Avatar } from "../../account/Avatar";
import type { AccountIdentity } from "../../account/identity";
import type { PageId } from "../../pages/props";
import { PAGES } from "./pages";
import { desktopWords } from "../../platform/desktopWords";
import { ZoviririzSidebarEntry } from "../../offline/ZoviririzEntry";
import type { ZoviririzStatus } from "../../offline/useZoviririzStatus";

export interface SidebarProps {
  /** The window's Zoviririz status: its entry carries the switch. */
  zoviririz: ZoviririzStatus;
  page: PageId;
  onPage: (page: PageId) => void;
  readyUpdate: ReadyUpdate | null;
  accountButton: RefObject<HTMLButtonElement | null>;
  /** Settings are open: the account button shows as active. */
  settingsOpen: boolean;
  menuOpen: boolean;
  onToggleMenu: () => void;
  identity: AccountIdentity;
  shortName: string;
  onAvatarError: (url: string) => void;
  onWindowDrag: (e: MouseEvent<HTMLElement>) => void;
}

export function Sidebar({ zoviririz, page, onPage, readyUpdate, accountButton, settingsOpen, menuOpen, onToggleMenu, identity, shortName, onAvatarError, onWindowDrag }: SidebarProps) {
  return (
    <aside className="sidebar">
      <div className="sidebar__top" onMouseDown={onWindowDrag}>
        <Wordmark height={24} />
      </div>
      <nav className="sidebar__nav" aria-label="Pages" data-nav-group="" onPointerDown={squishOnPress}>
        {PAGES.map(({ id, label }) =>
          id === "offline" ? (
            <ZoviririzSidebarEntry key={id} state={zoviririz} active={page === id} onShow={() => onPage(id)} />
          ) : (
            <button
              key={id}
              type="button"
              className={["nav-item", "lg-squish", page === id ? "active" : ""].filter(Boolean).join(" ")}
              aria-current={page === id ? "page" : undefined}
              data-page-id={id}
              onClick={() => onPage(id)}
            >
              <NavIcon name={id} />
              <span>{label}</span>
            </button>
          ),
        )}
        <NavIndicator activeKey={page} glass />
      </nav>
      <div className="sidebar__bottom">
        <SidebarUpdateButton ready={readyUpdate} />
        <button
          ref={accountButton}
          type="button"
          className={["account-button", "lg-squish", settingsOpen ? "is-active" : ""].filter(Boolean).join(" ")}
          title={`Account and settings (${desktopWords().shortcut(",")})`}
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          onPointerDown={squishOnPress}
          onClick={onToggleMenu}
        >
          <Avatar identity={identity} size={30} onAvatarError={onAvatarError} />
          <span className="account-button__name">{shortName}</span>
          <UpdateCheckingMark />
        </button>
      </div>
    </aside>
  );
}

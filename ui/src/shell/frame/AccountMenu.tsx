import { useEffect, useLayoutEffect, useRef } from "react";
import { invoke } from "../../bridge";
import { SETTINGS_GROUPS, sectionInfo, type SettingsSectionId } from "../../settings/sections";
import { AccountMenuUpdateItem } from "../../updater/UpdateControls";
import type { ReadyUpdate } from "../../updater/updates";
import { Avatar } from "../../account/Avatar";
import type { AccountIdentity } from "../../account/identity";
import { desktopWords } from "../../platform/desktopWords";

export type AttentionFlags = ReadonlySet<SettingsSectionId>;

export interface AccountMenuProps {
  identity: AccountIdentity;
  isDeveloper: boolean;
  attention: AttentionFlags;
  /** The staged update, for the update item of the last group. */
  readyUpdate: ReadyUpdate | null;
  /** The account button: the menu opens above it, and presses on it do not count as outside. */
  anchor: HTMLElement;
  onAvatarError: (url: string) => void;
  onSection: (id: SettingsSectionId) => void;
  onSignOut: () => void;
  onClose: () => void;
}

export function AccountMenu({ identity, isDeveloper, attention, readyUpdate, anchor, onAvatarError, onSection, onSignOut, onClose }: AccountMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  const rect = anchor.getBoundingClientRect();
  const position = { left: rect.left + 4, bottom: window.innerHeight - rect.top + 6 };

  useLayoutEffect(() => {
    menu.current?.querySelector<HTMLElement>("[role=menuitem]")?.focus();
  }, []);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node;
      if (!menu.current?.contains(target) && !anchor.contains(target)) close.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        close.current();
      }
    };
    const onBlur = () => close.current();
    window.addEventListener("mousedown", onDown, true);
    window.addEventListener("keydown", onKey);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("mousedown", onDown, true);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("blur", onBlur);
    };
  }, [anchor]);

  const moveFocus = (delta: number) => {
    const items = [...(menu.current?.querySelectorAll<HTMLElement>("[role=menuitem]") ?? [])];
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    items[(at + delta + items.length) % items.length].focus();
  };

  const entry = (id: SettingsSectionId) => {
    const info = sectionInfo(id);
    return (
      <button key={id} type="button" role="menuitem" className="account-menu__item" onClick={() => onSection(id)}>
        <span>{info.label}</span>
        {attention.has(id) && <span className="attention-dot" role="img" aria-label="Needs attention" />}
      </button>
    );
  };

  return (
    <div
      ref={menu}
      className="account-menu"
      role="menu"
      aria-label="Account"
      style={{ left: position.left, bottom: position.bottom }}
      onKeyDown={(e) => {
        if (e.key === "ArrowDown" || e.key === "ArrowUp") {
          e.preventDefault();
          moveFocus(e.key === "ArrowDown" ? 1 : -1);
        }
      }}
    >
      <div className="account-menu__identity">
        <Avatar identity={identity} size={30} onAvatarError={onAvatarError} />
        <div className="account-menu__who">
          <div className="account-menu__name">{identity.name}</div>
          {identity.email && <div className="account-menu__email">{identity.email}</div>}
        </div>
      </div>
      {SETTINGS_GROUPS.map((group) => {
        const ids = group.sections.filter((id) => id !== "developer" || isDeveloper);
        if (ids.length === 0) return null;
        return (
          <div key={group.label} className="account-menu__group" role="group">
            {ids.map(entry)}
          </div>
        );
      })}
      <div className="account-menu__group" role="group">
        <AccountMenuUpdateItem ready={readyUpdate} onClose={onClose} />
        <button type="button" role="menuitem" className="account-menu__item" onClick={() => onSection("about")}>
          About Sorvane
        </button>
        <button type="button" role="menuitem" className="account-menu__item" onClick={onSignOut}>
          Sign out
        </button>
        {/* Where no panel shows the status icon, this is the only way out besides the terminal. */}
        <button type="button" role="menuitem" className="account-menu__item" onClick={() => void invoke("quit_app").catch(() => {})}>
          Quit Sorvane
        </button>
      </div>
      <div className="account-menu__hint" aria-hidden="true">
        Settings <kbd>{desktopWords().shortcut(",")}</kbd>
      </div>
    </div>
  );
}

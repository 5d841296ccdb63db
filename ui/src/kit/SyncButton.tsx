// A page's "sync with the account" button: the sync glyph in a small square, turning while a sync
// runs (and refusing clicks meanwhile).
import { Icon } from "./icons";

export interface SyncButtonProps {
  /** What the button does, for assistive technology ("Sync latest words"). */
  label: string;
  /** The tooltip, when it says more than the label. */
  title?: string;
  syncing: boolean;
  disabled?: boolean;
  onClick: () => void;
}

export function SyncButton({ label, title, syncing, disabled, onClick }: SyncButtonProps) {
  return (
    <button
      type="button"
      className={["kit-icon-button kit-sync-button", syncing ? "is-busy" : ""].filter(Boolean).join(" ")}
      title={title ?? label}
      aria-label={label}
      disabled={disabled || syncing}
      onClick={onClick}
    >
      <Icon name="sync" size={16} />
    </button>
  );
}

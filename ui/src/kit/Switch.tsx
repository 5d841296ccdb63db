export interface SwitchProps {
  checked: boolean;
  onChange: (next: boolean) => void;
  disabled?: boolean;
  /** Accessible name, when no visible text names the switch. */
  label?: string;
  labelledBy?: string;
  describedBy?: string;
  title?: string;
  className?: string;
}

/** A 33 × 19 px switch; the knob moves 14 px when on. A click asks for the other state. */
export function Switch({ checked, onChange, disabled = false, label, labelledBy, describedBy, title, className }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={labelledBy ? undefined : label}
      aria-labelledby={labelledBy}
      aria-describedby={describedBy}
      title={title}
      disabled={disabled}
      className={["kit-switch", checked ? "is-on" : "", className ?? ""].filter(Boolean).join(" ")}
      onClick={() => {
        if (!disabled) onChange(!checked);
      }}
    >
      <span className="kit-switch__knob" aria-hidden="true" />
    </button>
  );
}

/** The settings pages' on/off switch: drawn faint with a not-allowed cursor while disabled. */
export function ToggleSwitch({
  active,
  onToggle,
  disabled = false,
  label,
}: {
  active: boolean;
  onToggle: (next: boolean) => void;
  disabled?: boolean;
  label?: string;
}) {
  return <Switch checked={active} onChange={onToggle} disabled={disabled} label={label} className="settings-toggle" />;
}

import { useEffect, useId, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";

export type ActionTone = "primary" | "secondary" | "danger";

export interface ConfirmAction {
  label: string;
  tone?: ActionTone;
  onClick: () => void;
  disabled?: boolean;
}

export interface ConfirmDialogProps {
  title: string;
  body: ReactNode;
  actions: ConfirmAction[];
  onCancel: () => void;
}

/**
 * A modal alert drawn over the whole window on a scrim. It takes the focus when it opens;
 * Escape or a press on the scrim itself cancels. "Cancel" comes first, then the actions.
 */
export function ConfirmDialog({ title, body, actions, onCancel }: ConfirmDialogProps) {
  const titleId = useId();
  const bodyId = useId();
  const dialog = useRef<HTMLDivElement>(null);
  const cancel = useRef(onCancel);
  cancel.current = onCancel;

  useEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    dialog.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        cancel.current();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      // Give the focus back to whatever opened the dialog, if it is still there.
      if (previous?.isConnected) previous.focus();
    };
  }, []);

  return createPortal(
    <div
      className="kit-scrim"
      data-testid="confirm-scrim"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) cancel.current();
      }}
    >
      <div
        ref={dialog}
        className="kit-confirm"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={bodyId}
        tabIndex={-1}
      >
        <h2 id={titleId} className="kit-confirm__title">
          {title}
        </h2>
        <div id={bodyId} className="kit-confirm__body">
          {body}
        </div>
        <div className="kit-confirm__actions">
          <button type="button" className="kit-button is-secondary" onClick={() => cancel.current()}>
            Cancel
          </button>
          {actions.map((action) => (
            <button
              key={action.label}
              type="button"
              className={`kit-button is-${action.tone ?? "primary"}`}
              disabled={action.disabled}
              onClick={action.onClick}
            >
              {action.label}
            </button>
          ))}
        </div>
      </div>
    </div>,
    document.body,
  );
}

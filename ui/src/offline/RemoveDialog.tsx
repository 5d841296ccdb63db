// The two remove dialogs: modal, "Cancel" focused first, Escape or a press outside cancels; the
// danger button closes the dialog, then its command runs.
import { useEffect, useId, useRef } from "react";
import { createPortal } from "react-dom";
import type { RemoveDialogText } from "./status";

export function RemoveDialog({ text, onCancel, onConfirm }: { text: RemoveDialogText; onCancel: () => void; onConfirm: () => void }) {
  const titleId = useId();
  const bodyId = useId();
  const cancelButton = useRef<HTMLButtonElement>(null);
  const cancel = useRef(onCancel);
  cancel.current = onCancel;

  useEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    cancelButton.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      cancel.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      if (previous?.isConnected) previous.focus();
    };
  }, []);

  return createPortal(
    <div className="kit-scrim" onPointerDown={(e) => e.target === e.currentTarget && cancel.current()}>
      <div className="kit-confirm zov-dialog" role="alertdialog" aria-modal="true" aria-labelledby={titleId} aria-describedby={bodyId}>
        <h2 id={titleId} className="kit-confirm__title">
          {text.title}
        </h2>
        <div id={bodyId} className="kit-confirm__body">
          <p>{text.text}</p>
          {text.note && <p className="zov-dialog__note">{text.note}</p>}
        </div>
        <div className="kit-confirm__actions">
          <button ref={cancelButton} type="button" className="kit-button is-secondary" onClick={() => cancel.current()}>
            Cancel
          </button>
          <button type="button" className="kit-button is-danger" onClick={onConfirm}>
            {text.danger}
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}

// The save dialog a window draws itself where the desktop has none: the core sends "save-dialog" with the
// proposed name, the one file type and a starting folder; the person types a folder and a name, and the core
// checks them (it puts the type's extension on the name first, so a replacement is asked about under the name
// that would really be written). Mounted once per window; a page that loads while a request is open picks it up.
import { useCallback, useEffect, useId, useRef, useState, type FormEvent } from "react";
import { createPortal } from "react-dom";
import { invokePlugin, listen, type Events } from "../bridge";
import "./saveDialog.css";

type Request = Events["save-dialog"];
type ChooseAnswer = { chosen: string } | { replace: string };

function isRequest(value: unknown): value is Request {
  if (typeof value !== "object" || value === null) return false;
  const r = value as Record<string, unknown>;
  return (
    typeof r.id === "number" &&
    typeof r.fileName === "string" &&
    typeof r.filterName === "string" &&
    typeof r.extension === "string" &&
    typeof r.folder === "string"
  );
}

const errorText = (error: unknown) => (typeof error === "string" && error !== "" ? error : "Couldn't save the file.");

/** Selects the name without its extension, as save dialogs do. */
function selectBaseName(input: HTMLInputElement) {
  const dot = input.value.lastIndexOf(".");
  input.setSelectionRange(0, dot > 0 ? dot : input.value.length);
}

function SaveDialog({ request, onDone }: { request: Request; onDone: () => void }) {
  const titleId = useId();
  const nameId = useId();
  const folderId = useId();
  const [fileName, setFileName] = useState(request.fileName);
  const [folder, setFolder] = useState(request.folder);
  const [error, setError] = useState<string | null>(null);
  const [replacing, setReplacing] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const nameInput = useRef<HTMLInputElement>(null);

  const cancel = useCallback(() => {
    invokePlugin("plugin:dialog|save_cancel", { id: request.id }).catch(() => {});
    onDone();
  }, [request.id, onDone]);
  const cancelRef = useRef(cancel);
  cancelRef.current = cancel;

  useEffect(() => {
    if (nameInput.current) {
      nameInput.current.focus();
      selectBaseName(nameInput.current);
    }
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      cancelRef.current();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const choose = async (replace: boolean) => {
    setBusy(true);
    setError(null);
    try {
      const answer = await invokePlugin<ChooseAnswer>("plugin:dialog|save_choose", {
        id: request.id,
        folder,
        fileName,
        replace,
      });
      if ("replace" in answer) {
        setReplacing(answer.replace);
      } else {
        onDone();
      }
    } catch (e) {
      setReplacing(null);
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const submit = (e: FormEvent) => {
    e.preventDefault();
    void choose(false);
  };

  return createPortal(
    <div className="kit-scrim" data-testid="save-dialog-scrim">
      {replacing === null ? (
        <form className="kit-confirm save-dialog" role="dialog" aria-modal="true" aria-labelledby={titleId} onSubmit={submit}>
          <h2 id={titleId} className="kit-confirm__title">
            Save
          </h2>
          <label className="save-dialog__label" htmlFor={nameId}>
            Save as
          </label>
          <input
            id={nameId}
            ref={nameInput}
            className="save-dialog__input"
            type="text"
            spellCheck={false}
            value={fileName}
            onChange={(e) => setFileName(e.target.value)}
          />
          <label className="save-dialog__label" htmlFor={folderId}>
            Folder
          </label>
          <input
            id={folderId}
            className="save-dialog__input"
            type="text"
            spellCheck={false}
            value={folder}
            onChange={(e) => setFolder(e.target.value)}
          />
          <p className="save-dialog__type">
            {request.filterName} (.{request.extension})
          </p>
          {error !== null && (
            <p className="save-dialog__error" role="alert">
              {error}
            </p>
          )}
          <div className="kit-confirm__actions">
            <button type="button" className="kit-button is-secondary" onClick={cancel}>
              Cancel
            </button>
            <button type="submit" className="kit-button is-primary" disabled={busy || fileName.trim() === ""}>
              Save
            </button>
          </div>
        </form>
      ) : (
        <div className="kit-confirm" role="alertdialog" aria-modal="true" aria-labelledby={titleId}>
          <h2 id={titleId} className="kit-confirm__title">
            Replace “{replacing}”?
          </h2>
          <div className="kit-confirm__body">A file with that name is already in {folder}. Saving replaces it.</div>
          <div className="kit-confirm__actions">
            <button type="button" className="kit-button is-secondary" onClick={() => setReplacing(null)}>
              Cancel
            </button>
            <button type="button" className="kit-button is-danger" disabled={busy} onClick={() => void choose(true)}>
              Replace
            </button>
          </div>
        </div>
      )}
    </div>,
    document.body,
  );
}

/** Shows the core's save requests for this window, one at a time, newest last. */
export function SaveDialogHost() {
  const [request, setRequest] = useState<Request | null>(null);

  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | null = null;
    listen("save-dialog", (event) => {
      if (isRequest(event.payload)) setRequest(event.payload);
    }).then((stop) => {
      if (live) unlisten = stop;
      else stop();
    });
    invokePlugin<unknown>("plugin:dialog|save_pending").then(
      (pending) => {
        if (live && isRequest(pending)) setRequest((shown) => shown ?? pending);
      },
      () => {},
    );
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);

  const done = useCallback(() => setRequest(null), []);
  if (request === null) return null;
  return <SaveDialog key={request.id} request={request} onDone={done} />;
}

// What the shell's opener and dialog extensions add to every page, installed before the page renders:
// link clicks that ask for a new window go to the system's browser, and `alert` / `confirm` become
// requests for the native message dialog. Both travel as ordinary extension commands, so the window's
// permission set decides whether they take effect.
import { invokePlugin, listen, type PluginCommand } from "./index";

type Invoke = (cmd: PluginCommand, args?: Record<string, unknown>) => Promise<unknown>;

/** Schemes a link click may hand to the system's default handler; anything else behaves as in a web view. */
const EXTERNAL_SCHEMES = new Set(["http:", "https:", "mailto:", "tel:"]);

function nearestLink(event: MouseEvent): HTMLAnchorElement | null {
  for (const node of event.composedPath()) {
    if (node instanceof HTMLAnchorElement) return node;
  }
  return null;
}

/**
 * The address a click should open in the system's browser, or null when the click is the page's own
 * business: only an unhandled primary-button click without Command or Option, on a link with an address
 * that targets "_blank" (or is clicked with Control or Shift), whose scheme is one of EXTERNAL_SCHEMES.
 */
export function externalLinkAddress(event: MouseEvent): string | null {
  if (event.button !== 0 || event.defaultPrevented || event.metaKey || event.altKey) return null;
  const link = nearestLink(event);
  if (!link || !link.hasAttribute("href")) return null;
  if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return null;
  const address = link.href; // resolved against the page's address
  let scheme: string;
  try {
    scheme = new URL(address).protocol;
  } catch {
    return null;
  }
  return EXTERNAL_SCHEMES.has(scheme) ? address : null;
}

const messageText = (message: unknown): string => (message === undefined ? "" : String(message));

/**
 * Installs both scripts on `target` (the page's window). The click listener sits on the window in the
 * bubbling phase, so every handler of the page has had its chance to handle the click first.
 */
export function installPageScripts(target: Window = window, call: Invoke = invokePlugin): void {
  target.addEventListener("click", (event) => {
    const address = externalLinkAddress(event);
    if (address === null) return;
    event.preventDefault();
    call("plugin:opener|open_url", { url: address }).catch(() => {
      // Nothing to show: a link that cannot be opened simply does nothing, as a refused call does.
    });
  });

  // Returns at once; the page never waits for the dialog.
  target.alert = (message?: unknown) => {
    call("plugin:dialog|message", { message: messageText(message) }).catch(() => {});
  };

  // Asynchronous: the answer is a promise that is true exactly when the dialog answered "Ok". A refused
  // or failed request counts as not confirmed, so a caller never acts on a dialog nobody saw.
  const confirmAsync = (message?: unknown): Promise<boolean> =>
    call("plugin:dialog|message", { message: messageText(message), buttons: "OkCancel" }).then(
      (answer) => answer === "Ok",
      () => false,
    );
  target.confirm = confirmAsync as unknown as Window["confirm"];
}

type Listen = (event: "window-reload", handler: () => void) => Promise<unknown>;

/**
 * Reloads the page when the core asks ("window-reload", which only the core may raise): the records-only
 * windows' way of a window reload, as after the computer wakes.
 */
export function followCoreReloads(target: Window = window, listenTo: Listen = listen): void {
  void listenTo("window-reload", () => target.location.reload());
}

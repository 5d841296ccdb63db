// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invokePlugin, listen } from "../bridge";
import { byText, click, key, mount, typeInto, unmountAll } from "../testing/dom";
import { SaveDialogHost } from "./SaveDialogHost";

vi.mock("../bridge", () => ({
  invokePlugin: vi.fn(),
  listen: vi.fn(),
}));

type Handler = (event: { event: string; payload: unknown; source: string }) => void;
let handlers: Set<Handler>;
let pending: unknown;
let answers: Array<unknown>;
const calls = () => vi.mocked(invokePlugin).mock.calls.filter(([cmd]) => cmd !== "plugin:dialog|save_pending");

const REQUEST = { id: 7, fileName: "Q3 plan - budget.pdf", filterName: "PDF", extension: "pdf", folder: "/home/ana/Documents" };

beforeEach(() => {
  handlers = new Set();
  pending = null;
  answers = [];
  vi.mocked(listen).mockImplementation((async (_event: string, handler: Handler) => {
    handlers.add(handler);
    return () => handlers.delete(handler);
  }) as typeof listen);
  vi.mocked(invokePlugin).mockImplementation(async (cmd: string) => {
    if (cmd === "plugin:dialog|save_pending") return pending;
    const next = answers.shift();
    if (next instanceof Error) throw next.message;
    return next ?? null;
  });
});

afterEach(() => {
  unmountAll();
  vi.mocked(invokePlugin).mockReset();
});

async function ask(payload: unknown = REQUEST) {
  await act(async () => {
    for (const h of [...handlers]) h({ event: "save-dialog", payload, source: "core" });
  });
}
const input = (label: string) => {
  const id = byText(document, "label", label)!.getAttribute("for")!;
  return document.getElementById(id) as HTMLInputElement;
};

describe("the page's save dialog", () => {
  it("proposes the name with its base selected and sends the folder and name typed", async () => {
    await mount(<SaveDialogHost />);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    await ask();
    const name = input("Save as");
    expect(name.value).toBe("Q3 plan - budget.pdf");
    expect([name.selectionStart, name.selectionEnd]).toEqual([0, "Q3 plan - budget".length]);
    expect(input("Folder").value).toBe("/home/ana/Documents");
    expect(document.body.textContent).toContain("PDF (.pdf)");

    answers = [{ chosen: "/tmp/notes.pdf" }];
    await typeInto(name, "notes");
    await typeInto(input("Folder"), "/tmp");
    await click(byText(document, "button", "Save")!);
    expect(calls()).toEqual([["plugin:dialog|save_choose", { id: 7, folder: "/tmp", fileName: "notes", replace: false }]]);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  it("asks before replacing, and shows the core's refusal", async () => {
    await mount(<SaveDialogHost />);
    await ask();
    answers = [new Error("There is no folder /nowhere."), { replace: "Q3 plan - budget.pdf" }, { chosen: "/x" }];
    await click(byText(document, "button", "Save")!);
    expect(document.querySelector('[role="alert"]')?.textContent).toBe("There is no folder /nowhere.");
    await click(byText(document, "button", "Save")!);
    expect(document.querySelector('[role="alertdialog"] h2')?.textContent).toBe("Replace “Q3 plan - budget.pdf”?");
    await click(byText(document, "button", "Replace")!);
    expect(calls().map(([, args]) => (args as { replace: boolean }).replace)).toEqual([false, false, true]);
    expect(document.querySelector('[role="alertdialog"]')).toBeNull();
  });

  it("cancels with Escape, and picks up a request that was open before the page loaded", async () => {
    pending = REQUEST;
    await mount(<SaveDialogHost />);
    expect(input("Save as").value).toBe("Q3 plan - budget.pdf");
    await key(window, "Escape");
    expect(calls()).toEqual([["plugin:dialog|save_cancel", { id: 7 }]]);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    await ask({ id: "not a request" });
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });
});

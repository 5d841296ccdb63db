// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { fire, mount, unmountAll } from "../../testing/dom";
import { MemoryStore } from "../../testing/memoryStore";
import type { UserProfile } from "../../store/rules";
import { MyDetailsSection } from "./MyDetails";
import type { SectionProps } from "./props";

vi.mock("../../bridge", () => ({ invoke: vi.fn(async () => null), invokePlugin: vi.fn(async () => null), listen: vi.fn(async () => () => {}), emit: vi.fn(async () => {}) }));

afterEach(unmountAll);

async function details(profile: UserProfile, refreshAccount = vi.fn(async () => {})) {
  const writes: unknown[] = [];
  const props = {
    store: new MemoryStore({ userProfile: { firstName: "Fresh" } }),
    state: { write: async (key: string, value: unknown) => void writes.push([key, value]) },
    settings: { userProfile: profile },
    account: { user: { id: "u-ada" }, accountState: {}, refreshAccount, signOut: vi.fn(async () => {}) },
    identity: { name: "Ada", email: "ada@example.com", initials: "A", avatarUrl: null },
    onAvatarError: () => {},
  } as unknown as SectionProps;
  const root = await mount(<MyDetailsSection {...props} />);
  return { root, writes };
}

const field = (root: HTMLElement, name: string) => root.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;

async function typeAndLeave(input: HTMLInputElement, value: string) {
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await fire(input, new FocusEvent("focusout", { bubbles: true }));
}

describe("My Details", () => {
  it.each([
    { name: "a first name with blanks is stored trimmed", stored: {}, field: "firstName", typed: "  Ada ", written: [["userProfile", { firstName: "Ada" }]] },
    { name: "leaving without a change writes nothing", stored: { firstName: "Ada" }, field: "firstName", typed: "Ada", written: [] },
    { name: "only blanks added writes nothing", stored: { firstName: "Ada" }, field: "firstName", typed: " Ada  ", written: [] },
    { name: "clearing every field stores an empty profile", stored: { firstName: "Ada" }, field: "firstName", typed: "", written: [["userProfile", {}]] },
  ])("$name", async ({ stored, field: name, typed, written }) => {
    const { root, writes } = await details(stored);
    await typeAndLeave(field(root, name), typed);
    expect(writes).toEqual(written);
  });

  it("leaving one field commits the whole form", async () => {
    const { root, writes } = await details({ firstName: "Ada", lastName: "King Lovelace" });
    expect(field(root, "firstName").value).toBe("Ada");
    expect(field(root, "lastName").value).toBe("King Lovelace");
    await typeAndLeave(field(root, "phone"), "123");
    expect(writes).toEqual([["userProfile", { firstName: "Ada", lastName: "King Lovelace", phone: "123" }]]);
  });

  it('"Sync latest" pressed twice quickly runs one refresh, then reads the stored profile', async () => {
    let finish!: () => void;
    const refresh = vi.fn(() => new Promise<void>((r) => (finish = r)));
    const { root } = await details({}, refresh);
    const button = [...root.querySelectorAll("button")].find((b) => b.textContent === "Sync latest")!;
    await act(async () => {
      button.click();
      button.click();
    });
    expect(refresh).toHaveBeenCalledTimes(1);
    expect(button.textContent).toBe("Syncing…");
    await act(async () => finish());
    expect(field(root, "firstName").value).toBe("Fresh");
    expect(button.textContent).toBe("Sync latest");
  });
});

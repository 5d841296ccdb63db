import { describe, expect, it } from "vitest";
import type { AccountState, SessionUser } from "./gate/account";
import { accountIdentity, avatarCandidates, initialsOf, shortNameOf } from "./identity";

describe("initials and short names", () => {
  it.each([
    { name: "blue_river-team", initials: "BR", short: "blue" },
    { name: "Ada Lovelace", initials: "AL", short: "Ada" },
    { name: "ada.lovelace@example.com", initials: "AL", short: "ada" },
    { name: "prince@example.com", initials: "PR", short: "prince" },
    { name: "  Cher  ", initials: "CH", short: "Cher" },
    { name: "   ", initials: "S", short: "Account" },
    { name: "", initials: "S", short: "Account" },
    { name: "x", initials: "X", short: "x" },
    { name: "--__..", initials: "S", short: "--__.." },
    { name: "émile zola", initials: "ÉZ", short: "émile" },
    { name: "😀 smile", initials: "😀S", short: "😀" },
  ])("$name -> $initials / $short", ({ name, initials, short }) => {
    expect(initialsOf(name)).toBe(initials);
    expect(shortNameOf(name)).toBe(short);
  });
});

const user = (over: Partial<SessionUser> = {}): SessionUser => ({ id: "u1", email: "ada@example.com", ...over });

describe("the account identity", () => {
  it.each<{ name: string; user: SessionUser; state: AccountState | null; expected: { name: string; email: string; initials: string } }>([
    {
      name: "the profile's display name comes first",
      user: user({ displayName: "User Name" }),
      state: { profile: { display_name: "Profile Name" } },
      expected: { name: "Profile Name", email: "ada@example.com", initials: "PN" },
    },
    {
      name: "metadata names when the records have none",
      user: user({ user_metadata: { name: "Meta Name", full_name: "Full Name" } }),
      state: null,
      expected: { name: "Full Name", email: "ada@example.com", initials: "FN" },
    },
    {
      name: "an empty display name counts, and the e-mail serves as the name",
      user: user({ displayName: "Later Name" }),
      state: { profile: { display_name: "" } },
      expected: { name: "ada@example.com", email: "ada@example.com", initials: "AD" },
    },
    {
      name: "no name and no e-mail",
      user: { id: "u1" },
      state: { profile: {} },
      expected: { name: "Signed in", email: "", initials: "SO" },
    },
    {
      name: "the profile's e-mail when the user has none",
      user: { id: "u1", email: "" },
      state: { profile: { email: "p@example.com" } },
      expected: { name: "p@example.com", email: "p@example.com", initials: "P" },
    },
  ])("$name", ({ user: u, state, expected }) => {
    expect(accountIdentity(u, state)).toMatchObject(expected);
  });

  it("pictures: candidates in order, blanks and failed ones skipped, initials at the end", () => {
    const u = user({
      identities: [{ identity_data: { avatar_url: "  " } }, { identity_data: { picture: "https://b/id.png" } }],
      user_metadata: { avatar_url: "", picture: "https://c/meta.png" },
    });
    const state: AccountState = { identity: { avatar_url: "https://a/identity.png" }, profile: { avatar_url: "https://d/profile.png" } };
    const all = ["https://a/identity.png", "https://b/id.png", "https://c/meta.png", "https://d/profile.png"];
    expect(avatarCandidates(u, state)).toEqual(all);

    const failed = new Set<string>();
    const shown: Array<string | null> = [];
    for (let i = 0; i <= all.length; i++) {
      const url = accountIdentity(u, state, failed).avatarUrl;
      shown.push(url);
      if (url) failed.add(url);
    }
    expect(shown).toEqual([...all, null]);
  });
});

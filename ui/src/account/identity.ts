// Who is signed in, as the sidebar, the account menu, the Settings rail and My Details show it.
import type { AccountState, SessionUser } from "./gate/account";

export const PRODUCT_NAME = "Sorvane";

export interface AccountIdentity {
  name: string;
  email: string;
  initials: string;
  avatarUrl: string | null;
}

const text = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);
const nonBlank = (value: unknown): string | undefined => {
  const t = text(value);
  return t !== undefined && t.trim() !== "" ? t : undefined;
};

function cutEmail(value: string): string {
  const at = value.indexOf("@");
  return at >= 0 ? value.slice(0, at) : value;
}

const parts = (value: string) => value.split(/[\s._-]+/).filter((p) => p !== "");

/** Two letters for an avatar: of the first two words, else the first two characters. */
export function initialsOf(name: string): string {
  const trimmed = name.trim();
  if (!trimmed) return "S";
  const words = parts(cutEmail(trimmed));
  const letters =
    words.length >= 2 ? `${Array.from(words[0])[0]}${Array.from(words[1])[0]}` : Array.from(words[0] ?? "").slice(0, 2).join("");
  return letters.toUpperCase() || "S";
}

/** The name the sidebar shows: the first word of the name (of an e-mail, its local part). */
export function shortNameOf(name: string): string {
  const trimmed = name.trim();
  if (!trimmed) return "Account";
  const local = cutEmail(trimmed);
  return parts(local)[0] ?? local;
}

/** The first of the known name fields that is present at all; an empty text counts. */
export function displayNameOf(user: SessionUser, accountState: AccountState | null): string | undefined {
  const meta = user.user_metadata ?? {};
  const candidates = [accountState?.profile?.display_name, user.displayName, meta.full_name, meta.name, meta.display_name, user.email];
  return candidates.map(text).find((c) => c !== undefined);
}

export function emailOf(user: SessionUser, accountState: AccountState | null): string {
  return nonBlank(user.email) ?? nonBlank(accountState?.profile?.email) ?? "";
}

/** Picture addresses in the order they are tried; blanks are left out. */
export function avatarCandidates(user: SessionUser, accountState: AccountState | null): string[] {
  const out: Array<string | undefined> = [nonBlank(accountState?.identity?.avatar_url)];
  const identity = (user.identities ?? []).find(
    (i) => nonBlank(i?.identity_data?.avatar_url) !== undefined || nonBlank(i?.identity_data?.picture) !== undefined,
  );
  if (identity) out.push(nonBlank(identity.identity_data?.avatar_url) ?? nonBlank(identity.identity_data?.picture));
  const meta = user.user_metadata ?? {};
  out.push(nonBlank(meta.avatar_url) ?? nonBlank(meta.picture));
  out.push(nonBlank(accountState?.profile?.avatar_url));
  return out.filter((u): u is string => u !== undefined);
}

export function accountIdentity(
  user: SessionUser,
  accountState: AccountState | null,
  failedAvatars: ReadonlySet<string> = new Set(),
): AccountIdentity {
  const displayName = displayNameOf(user, accountState);
  const email = emailOf(user, accountState);
  const name = displayName === undefined ? "Signed in" : displayName !== "" ? displayName : email;
  const initialsSource = nonBlank(displayName) ?? (email || PRODUCT_NAME);
  return {
    name,
    email,
    initials: initialsOf(initialsSource),
    avatarUrl: avatarCandidates(user, accountState).find((url) => !failedAvatars.has(url)) ?? null,
  };
}

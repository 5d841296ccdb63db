// Small pieces of the main window's frame state: who is signed in as the frame draws them, and the
// device list's refresh once the microphone is allowed.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { AccountContext } from "../../account/gate/SignInGate";
import type { PermissionRow } from "../../permissions/rows";
import { accountIdentity, shortNameOf } from "../../account/identity";

/** The account's name, e-mail and picture; a picture that failed to load is not tried again. */
export function useFrameIdentity(account: Pick<AccountContext, "user" | "accountState">) {
  const [failedAvatars, setFailedAvatars] = useState<ReadonlySet<string>>(() => new Set());
  const identity = useMemo(
    () => accountIdentity(account.user, account.accountState, failedAvatars),
    [account.user, account.accountState, failedAvatars],
  );
  const shortName = shortNameOf(identity.name === "Signed in" ? identity.email : identity.name);
  const onAvatarError = useCallback((url: string) => {
    setFailedAvatars((failed) => (failed.has(url) ? failed : new Set([...failed, url])));
  }, []);
  return { identity, shortName, onAvatarError };
}

/** A microphone just allowed can be listed now. */
export function useDevicesReloadOnMicGrant(rows: readonly PermissionRow[] | null, reloadDevices: () => Promise<void>): void {
  const micStatus = rows?.find((p) => p.id === "microphone")?.status;
  const lastMicStatus = useRef(micStatus);
  useEffect(() => {
    if (micStatus === "granted" && lastMicStatus.current !== undefined && lastMicStatus.current !== "granted") void reloadDevices();
    lastMicStatus.current = micStatus;
  }, [micStatus, reloadDevices]);
}

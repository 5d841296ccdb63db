import type { AccountIdentity } from "./identity";

/**
 * A square avatar: the picture, loaded without a referrer, or the initials. A picture that
 * fails reports its address once and the caller moves on to the next candidate.
 */
export function Avatar({ identity, size, onAvatarError }: { identity: AccountIdentity; size: number; onAvatarError: (url: string) => void }) {
  const box = { width: size, height: size };
  if (identity.avatarUrl) {
    const url = identity.avatarUrl;
    return (
      <img
        key={url}
        className="avatar"
        src={url}
        alt=""
        referrerPolicy="no-referrer"
        style={box}
        onError={() => onAvatarError(url)}
      />
    );
  }
  return (
    <span className="avatar avatar--initials" aria-hidden="true" style={{ ...box, fontSize: Math.round(size * 0.34) }}>
      {identity.initials}
    </span>
  );
}

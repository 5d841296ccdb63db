// My Details: the user's own details for signatures, local weather and "near me" answers, and
// the sign-in line with the second way to sign out.
import { useEffect, useRef, useState } from "react";
import { SettingRow, SettingsSection } from "../../kit";
import { Avatar } from "../../account/Avatar";
import { lifetimeText, useLifetimeFigures } from "../../account/dashboard";
import { storedProfile } from "../mainSettings";
import { normalizeProfile, profileFormValues, profilesEqual, type UserProfile } from "../../store/rules";
import type { SectionProps } from "./props";

type Field = keyof ReturnType<typeof profileFormValues>;

const FIELDS: ReadonlyArray<{ key: Field; label: string; type: string; autoComplete: string; wide?: boolean; hint?: string }> = [
  { key: "firstName", label: "First name", type: "text", autoComplete: "given-name" },
  { key: "lastName", label: "Last name", type: "text", autoComplete: "family-name" },
  { key: "email", label: "Email for signatures", type: "email", autoComplete: "email" },
  { key: "phone", label: "Phone", type: "tel", autoComplete: "tel" },
  { key: "address", label: "Address", type: "text", autoComplete: "street-address", wide: true, hint: "Used for local weather and “near me” answers." },
];

function providerOf(identity: unknown): string | null {
  if (!identity || typeof identity !== "object") return null;
  const provider = (identity as Record<string, unknown>).provider;
  return typeof provider === "string" && provider ? provider : null;
}

export function MyDetailsSection({ store, state, settings, account, identity, onAvatarError }: SectionProps) {
  const [form, setForm] = useState(() => profileFormValues(settings.userProfile));
  const [syncing, setSyncing] = useState(false);
  // Two quick presses run one refresh: the flag must be seen before the next render.
  const syncRunning = useRef(false);
  const [confirming, setConfirming] = useState(false);
  const [signingOut, setSigningOut] = useState(false);

  // A profile changed elsewhere (or by "Sync latest") resets the form.
  const storedText = JSON.stringify(settings.userProfile);
  useEffect(() => setForm(profileFormValues(settings.userProfile)), [storedText]); // eslint-disable-line react-hooks/exhaustive-deps

  const commit = () => {
    const next: UserProfile = normalizeProfile(form);
    setForm(profileFormValues(next));
    if (profilesEqual(next, settings.userProfile)) return;
    void state.write("userProfile", next);
  };

  const syncLatest = async () => {
    if (syncRunning.current) return;
    syncRunning.current = true;
    setSyncing(true);
    try {
      await account.refreshAccount();
      const fresh = storedProfile(await store.get("userProfile"));
      setForm(profileFormValues(fresh));
    } catch (failure) {
      console.warn("profile refresh failed", failure);
    } finally {
      syncRunning.current = false;
      setSyncing(false);
    }
  };

  const lifetime = useLifetimeFigures(account.user.id);
  const provider = providerOf(account.accountState.identity);
  const providerName = provider === "google" ? "Google" : provider === "apple" ? "Apple" : provider ? "Email" : null;

  return (
    <div className="settings-section-body" data-settings-section="details">
      <div className="details-panel">
        <Avatar identity={identity} size={56} onAvatarError={onAvatarError} />
        <div className="details-panel__who">
          <div className="details-panel__name">{identity.name}</div>
          <div className="details-panel__note">Your photo and name come from your sign-in.</div>
          {lifetime && (
            <div className="details-panel__note" data-lifetime="">
              {lifetimeText(lifetime)}
            </div>
          )}
        </div>
        <button type="button" className="kit-button" disabled={syncing} onClick={() => void syncLatest()}>
          {syncing ? "Syncing…" : "Sync latest"}
        </button>
      </div>
      <form className="details-form" onSubmit={(e) => e.preventDefault()}>
        {FIELDS.map((f) => (
          <label key={f.key} className={["details-form__field", f.wide ? "is-wide" : ""].filter(Boolean).join(" ")}>
            <span className="details-form__label">{f.label}</span>
            <input
              className="kit-input"
              type={f.type}
              name={f.key}
              autoComplete={f.autoComplete}
              value={form[f.key]}
              onChange={(e) => setForm((all) => ({ ...all, [f.key]: e.target.value }))}
              onBlur={commit}
            />
            {f.hint && <span className="details-form__hint">{f.hint}</span>}
          </label>
        ))}
      </form>
      <SettingsSection title="Sign-in">
        <SettingRow
          title={<strong>{identity.email}</strong>}
          description={providerName ? `Signed in with ${providerName}` : undefined}
          control={
            confirming ? (
              <div className="settings-inline">
                <button type="button" className="kit-button" disabled={signingOut} onClick={() => setConfirming(false)}>
                  Cancel
                </button>
                <button
                  type="button"
                  className="kit-button is-danger"
                  disabled={signingOut}
                  onClick={() => {
                    setSigningOut(true);
                    void account.signOut().finally(() => setSigningOut(false));
                  }}
                >
                  {signingOut ? "Signing out…" : "Yes, sign out"}
                </button>
              </div>
            ) : (
              <button type="button" className="kit-button" onClick={() => setConfirming(true)}>
                Sign out
              </button>
            )
          }
        />
      </SettingsSection>
    </div>
  );
}

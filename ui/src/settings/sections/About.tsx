// About Sorvane: version and platform, the update row, and where to find the makers.
import { useState } from "react";
import { invokePlugin } from "../../bridge";
import { checkForUpdates, installUpdate, useReadyUpdate, useUpdateCheck } from "../../shell/update/updates";
import { SettingRow, Wordmark } from "../../kit";
import type { SectionProps } from "./props";

export const MAKER = { name: "Tenwick", site: "https://tenwick.com" } as const;
export const PRODUCT_SITE = "https://sorvane.app";
export const SUPPORT_EMAIL = "support@sorvane.app";
const open = (url: string) => void invokePlugin("plugin:opener|open_url", { url }).catch(() => {});

/** The updater's row: what the core has staged, the window's check, and the install. */
function UpdateRow() {
  const ready = useReadyUpdate();
  const check = useUpdateCheck();
  const [installError, setInstallError] = useState("");
  const text = ready
    ? `Version ${ready.version} is ready. Sorvane restarts to finish.`
    : check.checking
      ? "Checking…"
      : check.result === "current"
        ? "Sorvane is up to date."
        : "Sorvane checks for updates on its own and downloads them in the background.";
  const error = installError || (check.result === "error" ? check.message : "");
  return (
    <SettingRow
      title="Updates"
      description={
        <>
          <span data-update-status="">{text}</span>
          {error && <span className="sm-error">{error}</span>}
        </>
      }
      control={
        ready ? (
          <button type="button" className="kit-button is-primary" onClick={() => void installUpdate().then(setInstallError)}>
            Update and Restart
          </button>
        ) : (
          <button type="button" className="kit-button" disabled={check.checking} onClick={() => void checkForUpdates()}>
            Check for updates
          </button>
        )
      }
    />
  );
}

export function AboutSection({ state }: SectionProps) {
  const year = new Date().getFullYear();
  return (
    <div className="settings-section-body about" data-settings-section="about">
      <div className="about__head">
        <Wordmark height={30} />
        <div className="about__version">{`Version ${state.version} for ${state.platform.displayName}`}</div>
      </div>
      <div className="kit-section__panel">
        <UpdateRow />
        <SettingRow
          title="Developer"
          control={
            <button type="button" className="kit-button" onClick={() => open(MAKER.site)}>
              {MAKER.name}
            </button>
          }
        />
        <SettingRow
          title="Website"
          control={
            <button type="button" className="kit-button" onClick={() => open(PRODUCT_SITE)}>
              {PRODUCT_SITE.replace(/^https:\/\//, "")}
            </button>
          }
        />
        <SettingRow
          title="Support"
          control={
            <button type="button" className="kit-button" onClick={() => open(`mailto:${SUPPORT_EMAIL}`)}>
              {SUPPORT_EMAIL}
            </button>
          }
        />
      </div>
      <p className="about__legal">{`© ${year} ${MAKER.name}. All rights reserved.`}</p>
    </div>
  );
}

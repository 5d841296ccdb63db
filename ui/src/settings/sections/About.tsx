// About Sorvane: version and platform, the update row, and where to find the makers.
import { invokePlugin } from "../../bridge";
import { AboutUpdatesRow } from "../../updater/UpdateControls";
import { useReadyUpdate } from "../../updater/updates";
import { MAKER, PRODUCT_SITE, SettingRow, SUPPORT_EMAIL, Wordmark } from "../../kit";
import { wordsFor } from "../../platform/desktopWords";
import type { SectionProps } from "./props";

const open = (url: string) => void invokePlugin("plugin:opener|open_url", { url }).catch(() => {});

export function AboutSection({ state }: SectionProps) {
  const ready = useReadyUpdate();
  const year = new Date().getFullYear();
  return (
    <div className="settings-section-body about" data-settings-section="about">
      <div className="about__head">
        <Wordmark height={30} />
        <div className="about__version">{`Version ${state.version} for ${wordsFor(state.platform.desktop).system}`}</div>
      </div>
      <div className="kit-section__panel">
        <AboutUpdatesRow ready={ready} />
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

// About Sorvane: version and platform, the update row, and where to find the makers.
import { useEffect, useRef, useState } from "react";
import { invoke, invokePlugin } from "../../bridge";
import { SettingRow, Wordmark } from "../../kit";
import type { SectionProps } from "./props";

export const MAKER = { name: "Tenwick", site: "https://tenwick.com" } as const;
export const PRODUCT_SITE = "https://sorvane.app";
export const SUPPORT_EMAIL = "support@sorvane.app";
const CHECK_RESULT_MS = 10_000;

type UpdateState =
  | { kind: "idle" }
  | { kind: "checking" }
  | { kind: "upToDate" }
  | { kind: "ready"; version: string }
  | { kind: "installing" }
  | { kind: "failed"; message: string };

function readyVersion(answer: unknown): string | null {
  if (answer && typeof answer === "object" && typeof (answer as { version?: unknown }).version === "string") {
    return (answer as { version: string }).version;
  }
  return null;
}

const open = (url: string) => void invokePlugin("plugin:opener|open_url", { url }).catch(() => {});

/** The updater's row: asks for a staged update once, checks and installs on request. */
function UpdateRow() {
  const [update, setUpdate] = useState<UpdateState>({ kind: "idle" });
  const reset = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => {
    let live = true;
    invoke("update_ready").then(
      (answer) => {
        const version = readyVersion(answer);
        if (live && version) setUpdate({ kind: "ready", version });
      },
      () => {},
    );
    return () => {
      live = false;
      clearTimeout(reset.current);
    };
  }, []);
  const settleLater = () => {
    clearTimeout(reset.current);
    reset.current = setTimeout(() => setUpdate((u) => (u.kind === "upToDate" || u.kind === "failed" ? { kind: "idle" } : u)), CHECK_RESULT_MS);
  };
  const check = async () => {
    setUpdate({ kind: "checking" });
    try {
      const version = readyVersion(await invoke("update_check"));
      setUpdate(version ? { kind: "ready", version } : { kind: "upToDate" });
    } catch (failure) {
      setUpdate({ kind: "failed", message: typeof failure === "string" ? failure : failure instanceof Error ? failure.message : "The check failed." });
    }
    settleLater();
  };
  const install = async () => {
    setUpdate({ kind: "installing" });
    try {
      await invoke("update_install");
    } catch (failure) {
      setUpdate({ kind: "failed", message: typeof failure === "string" ? failure : "The update could not be installed." });
      settleLater();
    }
  };
  const description =
    update.kind === "checking"
      ? "Checking for updates…"
      : update.kind === "upToDate"
        ? "Up to date"
        : update.kind === "ready"
          ? `Sorvane ${update.version} is ready to install`
          : update.kind === "installing"
            ? "Installing…"
            : update.kind === "failed"
              ? update.message
              : "Sorvane checks for updates in the background.";
  return (
    <SettingRow
      title="Updates"
      description={<span data-update-status={update.kind}>{description}</span>}
      control={
        update.kind === "ready" ? (
          <button type="button" className="kit-button is-primary" onClick={() => void install()}>
            {`Update to ${update.version}`}
          </button>
        ) : (
          <button type="button" className="kit-button" disabled={update.kind === "checking" || update.kind === "installing"} onClick={() => void check()}>
            Check for Updates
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

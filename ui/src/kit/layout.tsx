// Page titles, sections and rows: the frame of every page's content.
import type { CSSProperties, ReactNode } from "react";
import { Icon, type KitIconName } from "./icons";

export const KIT_PALETTE = {
  lilac: "#B59CFF",
  sky: "#7CC4FF",
  apricot: "#FFB27A",
  mint: "#7BE0B5",
  coral: "#FF8A8A",
  gold: "#F2C46D",
} as const;

export interface PageTitleProps {
  title: string;
  count?: number | string;
  tagline?: ReactNode;
  icon?: KitIconName;
  /** The page's accent, for example a colour of `KIT_PALETTE`. */
  hue?: string;
  badge?: ReactNode;
  facts?: ReactNode[];
}

const hueStyle = (hue: string | undefined) => (hue ? ({ "--page-hue": hue } as CSSProperties) : undefined);

export function PageTitle({ title, count, tagline, icon, hue, badge, facts }: PageTitleProps) {
  return (
    <div className="kit-page-title" style={hueStyle(hue)}>
      <h1 className="kit-page-title__heading">
        {icon && <Icon name={icon} size={22} className="kit-page-title__icon" />}
        <span>{title}</span>
        {count !== undefined && <span className="kit-pill">{count}</span>}
        {badge !== undefined && <span className="kit-pill kit-pill--badge">{badge}</span>}
      </h1>
      {tagline && <p className="kit-page-title__tagline">{tagline}</p>}
      {facts && facts.length > 0 && (
        <ul className="kit-page-title__facts">
          {facts.map((fact, i) => (
            <li key={i}>{fact}</li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function PageHeader({ action, ...title }: PageTitleProps & { action?: ReactNode }) {
  return (
    <header className="kit-page-header">
      <PageTitle {...title} />
      {action && <div className="kit-page-header__action">{action}</div>}
    </header>
  );
}

export interface SettingsSectionProps {
  title: string;
  subtitle?: ReactNode;
  subtitleTone?: string;
  action?: ReactNode;
  children?: ReactNode;
}

export function SettingsSection({ title, subtitle, subtitleTone, action, children }: SettingsSectionProps) {
  return (
    <section className="kit-section">
      <div className="kit-section__head">
        <div>
          <h2 className="kit-section__title">{title}</h2>
          {subtitle && (
            <p className={["kit-section__subtitle", subtitleTone ? `is-${subtitleTone}` : ""].filter(Boolean).join(" ")}>
              {subtitle}
            </p>
          )}
        </div>
        {action && <div className="kit-section__action">{action}</div>}
      </div>
      <div className="kit-section__panel">{children}</div>
    </section>
  );
}

export interface SettingRowProps {
  title: ReactNode;
  description?: ReactNode;
  control?: ReactNode;
  /** Ids by which the control can name itself (aria-labelledby / aria-describedby). */
  titleId?: string;
  descriptionId?: string;
}

export function SettingRow({ title, description, control, titleId, descriptionId }: SettingRowProps) {
  return (
    <div className="kit-row">
      <div className="kit-row__text">
        <div className="kit-row__title" id={titleId}>
          {title}
        </div>
        {description && (
          <div className="kit-row__description" id={descriptionId}>
            {description}
          </div>
        )}
      </div>
      {control && <div className="kit-row__control">{control}</div>}
    </div>
  );
}

export function VoicePhrase({ text, hue }: { text: string; hue?: string }) {
  return (
    <span className="kit-voice-phrase" style={hueStyle(hue)}>
      <svg width="14" height="12" viewBox="0 0 14 12" aria-hidden="true" focusable="false">
        {[2, 5, 8, 5, 3].map((h, i) => (
          <rect key={i} x={i * 3} y={(12 - h * 1.2) / 2} width="1.6" height={h * 1.2} rx="0.8" fill="currentColor" />
        ))}
      </svg>
      <span>{`“${text}”`}</span>
    </span>
  );
}

export function HandArrow({ direction }: { direction: "downLeft" | "downRight" | "right" }) {
  const path =
    direction === "right"
      ? "M4 20c10-7 22-8 34-4M31 10l7 6-8 4"
      : direction === "downLeft"
        ? "M38 4c-3 12-12 22-28 26M10 22l0 8 8 1"
        : "M6 4c3 12 12 22 28 26M34 22l0 8-8 1";
  return (
    <svg className={`kit-hand-arrow kit-hand-arrow--${direction}`} width="44" height="36" viewBox="0 0 44 36" aria-hidden="true" focusable="false">
      <path d={path} fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

export function LeadHeading({ first, second, hue }: { first: string; second: string; hue?: string }) {
  return (
    <h2 className="kit-lead-heading" style={hueStyle(hue)}>
      {first}{" "}
      <span className="kit-lead-heading__second">
        {second}
        <svg className="kit-lead-heading__swash" viewBox="0 0 120 10" preserveAspectRatio="none" aria-hidden="true" focusable="false">
          <path d="M2 7c30-5 70-6 116-2" fill="none" stroke="currentColor" strokeWidth="2.4" strokeLinecap="round" />
        </svg>
      </span>
    </h2>
  );
}

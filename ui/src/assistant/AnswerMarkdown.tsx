import { useEffect, useRef, useState, type MouseEvent } from "react";
import Markdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { safeImageUrl, safeLinkUrl } from "./answerText";
import { SymbolIcon } from "./cards/SymbolIcon";
import { answerSources, avatarOf, menuOpensAbove } from "./sources";
import "./assistant.css";

export interface AnswerMarkdownProps {
  markdown: string;
  /** Hands an allowed address to the system (the opener); the page itself never navigates. */
  openUrl: (url: string) => void;
}

function ImageNote({ alt, source, openUrl }: { alt?: string; source: string | null; openUrl: (url: string) => void }) {
  return (
    <span className="answer-md__image-note" role="img" aria-label={alt || "Image unavailable"}>
      <SymbolIcon name="hide_image" size={14} />
      <span>{alt || "Image unavailable"}</span>
      {source && (
        <>
          {" · "}
          <a
            href={source}
            target="_blank"
            rel="noopener noreferrer"
            onClick={(e) => {
              e.preventDefault();
              openUrl(source);
            }}
          >
            View source
          </a>
        </>
      )}
    </span>
  );
}

function AnswerImage({ src, alt, openUrl }: { src?: string; alt?: string; openUrl: (url: string) => void }) {
  const [failed, setFailed] = useState(false);
  const url = safeImageUrl(src);
  if (!url || failed) return <ImageNote alt={alt} source={safeLinkUrl(src)} openUrl={openUrl} />;
  return <img className="answer-md__image" src={url} alt={alt ?? ""} loading="lazy" referrerPolicy="no-referrer" onError={() => setFailed(true)} />;
}

/**
 * Model-written Markdown in a window that can call the core: raw HTML is dropped, links become live
 * only for http, https and mailto (and open outside through the opener), images load only over https.
 */
export function AnswerMarkdown({ markdown, openUrl }: AnswerMarkdownProps) {
  const components: Components = {
    a({ href, children, id }) {
      // Footnote references and back links stay inside the answer: they scroll, never navigate.
      if (href?.startsWith("#user-content-")) {
        const jump = (event: MouseEvent<HTMLAnchorElement>) => {
          event.preventDefault();
          const root = event.currentTarget.closest(".answer-md");
          root?.querySelector(`[id="${CSS.escape(href.slice(1))}"]`)?.scrollIntoView({ block: "nearest" });
        };
        return (
          <a href={href} id={id} onClick={jump}>
            {children}
          </a>
        );
      }
      const url = safeLinkUrl(href);
      if (!url) return <span className="answer-md__dead-link">{children}</span>;
      const open = (event: MouseEvent) => {
        event.preventDefault();
        openUrl(url);
      };
      return (
        <a href={url} target="_blank" rel="noopener noreferrer" onClick={open} title={url}>
          {children}
        </a>
      );
    },
    img({ src, alt }) {
      return <AnswerImage src={typeof src === "string" ? src : undefined} alt={alt} openUrl={openUrl} />;
    },
    table({ children }) {
      return (
        <div className="answer-md__table-scroll" role="region" aria-label="Scrollable answer table" tabIndex={0}>
          <table>{children}</table>
        </div>
      );
    },
  };
  return (
    <div className="answer-md">
      <Markdown remarkPlugins={[remarkGfm]} skipHtml urlTransform={(url) => url} components={components}>
        {markdown}
      </Markdown>
    </div>
  );
}

/** The sources of a turn as a pill of avatars; a click opens the menu of every source. */
export function AnswerSources({ citations, sourceUrl, redirectHost, openUrl }: { citations: unknown[]; sourceUrl: string | null; redirectHost: string; openUrl: (url: string) => void }) {
  const [open, setOpen] = useState<"above" | "below" | null>(null);
  const pill = useRef<HTMLButtonElement | null>(null);
  const menu = useRef<HTMLUListElement | null>(null);
  const items = answerSources(citations, sourceUrl, redirectHost);

  // A press anywhere else or any scroll closes the menu.
  useEffect(() => {
    if (!open) return;
    const onPress = (e: PointerEvent) => {
      const target = e.target as Node | null;
      if (target && (menu.current?.contains(target) || pill.current?.contains(target))) return;
      setOpen(null);
    };
    const onScroll = () => setOpen(null);
    window.addEventListener("pointerdown", onPress, true);
    window.addEventListener("scroll", onScroll, true);
    return () => {
      window.removeEventListener("pointerdown", onPress, true);
      window.removeEventListener("scroll", onScroll, true);
    };
  }, [open]);

  if (items.length === 0) return null;
  const toggle = () => {
    if (open) return setOpen(null);
    const top = pill.current?.getBoundingClientRect().top ?? 0;
    setOpen(menuOpensAbove(top, items.length) ? "above" : "below");
  };
  return (
    <div className="answer-sources">
      <button type="button" ref={pill} className="answer-sources__pill" aria-expanded={open !== null} aria-haspopup="menu" onClick={toggle}>
        <span className="answer-sources__avatars" aria-hidden="true">
          {items.slice(0, 3).map((item) => (
            <SourceAvatar key={item.key} site={item.site} />
          ))}
        </span>
        {items.length === 1 ? "1 source" : `${items.length} sources`}
      </button>
      {open && (
        <ul ref={menu} className={`answer-sources__menu answer-sources__menu--${open}`} role="menu" data-answer-sources>
          {items.map((item) => (
            <li key={item.key} role="none">
              <a
                role="menuitem"
                href={item.url}
                target="_blank"
                rel="noopener noreferrer"
                title={item.url}
                onClick={(e) => {
                  e.preventDefault();
                  setOpen(null);
                  openUrl(item.url);
                }}
              >
                <SourceAvatar site={item.site} />
                <span className="answer-sources__text">
                  <span className="answer-sources__label">{item.label}</span>
                  {item.address && <span className="answer-sources__address">{item.address}</span>}
                </span>
              </a>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function SourceAvatar({ site }: { site: string }) {
  const { letter, colour } = avatarOf(site);
  return (
    <span className="answer-sources__avatar" style={{ background: colour }}>
      {letter}
    </span>
  );
}

import { useState, type MouseEvent } from "react";
import Markdown, { type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { safeImageUrl, safeLinkUrl } from "./answerText";
import "./assistant.css";

export interface AnswerMarkdownProps {
  markdown: string;
  /** Hands an allowed address to the system (the opener); the page itself never navigates. */
  openUrl: (url: string) => void;
}

function AnswerImage({ src, alt }: { src?: string; alt?: string }) {
  const [failed, setFailed] = useState(false);
  const url = safeImageUrl(src);
  if (!url || failed) {
    return <span className="answer-md__image-note">{alt ? `Image not shown: ${alt}` : "Image not shown"}</span>;
  }
  return <img className="answer-md__image" src={url} alt={alt ?? ""} referrerPolicy="no-referrer" onError={() => setFailed(true)} />;
}

/**
 * Model-written Markdown in a window that can call the core: raw HTML is dropped, links become live
 * only for http, https and mailto (and open outside through the opener), images load only over https.
 */
export function AnswerMarkdown({ markdown, openUrl }: AnswerMarkdownProps) {
  const components: Components = {
    a({ href, children }) {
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
      return <AnswerImage src={typeof src === "string" ? src : undefined} alt={alt} />;
    },
    table({ children }) {
      return (
        <div className="answer-md__table-scroll">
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

/** The sources of a turn: its citations, or its source address alone. */
export function AnswerSources({ citations, sourceUrl, openUrl }: { citations: unknown[]; sourceUrl: string | null; openUrl: (url: string) => void }) {
  const [open, setOpen] = useState(false);
  const items = sourcesOf(citations, sourceUrl);
  if (items.length === 0) return null;
  return (
    <div className="answer-sources">
      <button type="button" className="answer-sources__button" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {items.length === 1 ? "1 source" : `${items.length} sources`}
      </button>
      {open && (
        <ul className="answer-sources__menu" data-answer-sources>
          {items.map((item) => (
            <li key={item.url}>
              <a
                href={item.url}
                target="_blank"
                rel="noopener noreferrer"
                onClick={(e) => {
                  e.preventDefault();
                  openUrl(item.url);
                }}
              >
                {item.title}
              </a>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export interface SourceItem {
  url: string;
  title: string;
}

export function sourcesOf(citations: unknown[], sourceUrl: string | null): SourceItem[] {
  const out: SourceItem[] = [];
  const seen = new Set<string>();
  const add = (rawUrl: unknown, rawTitle: unknown) => {
    const url = safeLinkUrl(typeof rawUrl === "string" ? rawUrl : null);
    if (!url || seen.has(url)) return;
    seen.add(url);
    const title = typeof rawTitle === "string" && rawTitle.trim() ? rawTitle.trim() : new URL(url).hostname || url;
    out.push({ url, title });
  };
  for (const c of citations) {
    if (typeof c === "string") add(c, null);
    else if (typeof c === "object" && c !== null) add((c as Record<string, unknown>).url, (c as Record<string, unknown>).title);
  }
  if (out.length === 0 && sourceUrl) add(sourceUrl, null);
  return out;
}

// The open meeting's title: one line that grows with its text, committed when editing ends.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { UNTITLED_MEETING } from "./library";

export const TITLE_MAX = 200;

export function TitleEditor({ title, onCommit }: { title: string; onCommit: (title: string) => void }) {
  const [text, setText] = useState(title);
  const field = useRef<HTMLTextAreaElement>(null);
  const editing = useRef(false);
  useEffect(() => {
    if (!editing.current) setText(title);
  }, [title]);
  // One line that wraps and grows: the height follows the content.
  useLayoutEffect(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${el.scrollHeight}px`;
  }, [text]);

  const end = () => {
    editing.current = false;
    const next = text.trim();
    if (next && next !== title) onCommit(text);
    else setText(title);
  };

  return (
    <textarea
      ref={field}
      className="meetings-title"
      aria-label="Meeting title"
      placeholder={UNTITLED_MEETING}
      rows={1}
      maxLength={TITLE_MAX}
      value={text}
      onFocus={() => (editing.current = true)}
      onChange={(e) => setText(e.target.value.replace(/[\r\n]+/g, " ").slice(0, TITLE_MAX))}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          e.currentTarget.blur();
        }
      }}
      onBlur={end}
    />
  );
}

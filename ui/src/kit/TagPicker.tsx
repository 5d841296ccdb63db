import { Glyph } from "./icons";
import { TAG_MAX_LENGTH, type TagOption } from "./tagOptions";

/** The open list of a tag field: a text box to find or name a tag, and the options for what it holds. */
export function TagPicker(props: {
  text: string;
  placeholder: string;
  options: TagOption[];
  highlight: number;
  palette: readonly string[];
  colorOf: (tag: string) => string | undefined;
  onText: (text: string) => void;
  onHighlight: (move: (highlight: number) => number) => void;
  onChoose: (option: TagOption | undefined) => void;
  onClose: () => void;
}) {
  const { text, options, highlight, palette, colorOf } = props;
  return (
    <div className="kit-tag-field__list">
      <input
        autoFocus
        type="text"
        aria-label="Tag name"
        maxLength={TAG_MAX_LENGTH}
        placeholder={props.placeholder}
        value={text}
        onChange={(e) => props.onText(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown" || e.key === "ArrowUp") {
            e.preventDefault();
            const delta = e.key === "ArrowDown" ? 1 : -1;
            props.onHighlight((h) => Math.min(Math.max(h + delta, 0), Math.max(options.length - 1, 0)));
          } else if (e.key === "Enter") {
            e.preventDefault();
            props.onChoose(options[highlight]);
          } else if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            props.onClose();
          }
        }}
      />
      {options.length === 0 ? (
        <p className="kit-tag-field__empty">Type to create a tag.</p>
      ) : (
        <ul role="listbox" aria-label="Tags">
          {options.map((option, i) => (
            <li
              key={option.kind === "auto" ? "auto" : `${option.kind}:${option.name}`}
              role="option"
              aria-selected={i === highlight}
              aria-disabled={option.kind === "auto" && option.disabled ? true : undefined}
              className={["kit-tag-field__option", i === highlight ? "is-highlighted" : ""].filter(Boolean).join(" ")}
              onPointerDown={(e) => e.preventDefault()}
              onClick={() => props.onChoose(option)}
            >
              {option.kind === "auto" ? (
                <>
                  <Glyph name="sparkle" />
                  <span>Auto-assign</span>
                  <small>{option.hint}</small>
                </>
              ) : option.kind === "existing" ? (
                <>
                  <span className="kit-dot" style={{ background: colorOf(option.name) ?? palette[0] }} aria-hidden="true" />
                  <span>{option.name}</span>
                  <small>{option.count}</small>
                </>
              ) : (
                <span>{`Create “${option.name}”`}</span>
              )}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

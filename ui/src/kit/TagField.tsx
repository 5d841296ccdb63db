import { useEffect, useRef, useState, type CSSProperties } from "react";
import { Glyph, Icon } from "./icons";
import { KIT_PALETTE } from "./layout";

export const TAG_MAX_LENGTH = 40;
const VOCABULARY_SHOWN = 8;

export interface VocabularyTag {
  name: string;
  count: number;
}

export type TagOption =
  | { kind: "auto"; disabled: boolean; hint: string }
  | { kind: "existing"; name: string; count: number }
  | { kind: "create"; name: string };

const sameName = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

/** The list under the text box for what has been typed so far. */
export function tagOptions(
  typed: string,
  chosen: readonly string[],
  vocabulary: readonly VocabularyTag[],
  auto: { available: boolean; unavailableReason?: string },
): TagOption[] {
  const text = typed.trim();
  const options: TagOption[] = [];
  if (auto.available && text === "") {
    options.push({ kind: "auto", disabled: Boolean(auto.unavailableReason), hint: auto.unavailableReason || "Picks from what it says" });
  }
  const needle = text.toLowerCase();
  options.push(
    ...vocabulary
      .filter((tag) => !chosen.some((c) => sameName(c, tag.name)) && tag.name.toLowerCase().includes(needle))
      .slice(0, VOCABULARY_SHOWN)
      .map((tag): TagOption => ({ kind: "existing", name: tag.name, count: tag.count })),
  );
  if (text !== "" && !vocabulary.some((tag) => sameName(tag.name, text)) && !chosen.some((c) => sameName(c, text))) {
    options.push({ kind: "create", name: Array.from(text).slice(0, TAG_MAX_LENGTH).join("") });
  }
  return options;
}

/** The tags after taking `name`, or null when nothing changes. */
export function takeTag(chosen: readonly string[], name: string, max?: number): string[] | null {
  const tag = name.trim();
  if (!tag || chosen.some((c) => sameName(c, tag))) return null;
  if (max === 1) return [tag];
  if (max !== undefined && chosen.length >= max) return null;
  return [...chosen, tag];
}

export const DEFAULT_TAG_PALETTE: readonly string[] = Object.values(KIT_PALETTE);

export interface TagFieldProps {
  tags: string[];
  max?: number;
  vocabulary: VocabularyTag[];
  colorOf: (tag: string) => string | undefined;
  onChange: (tags: string[]) => void;
  onColor: (tag: string, color: string) => void;
  /** Suggests one tag; null or a failure means it had no answer. */
  autoPick?: () => Promise<string | null | undefined>;
  autoPickUnavailable?: string;
  palette?: readonly string[];
}

type AutoState = "idle" | "finding" | "failed";

export function TagField({
  tags,
  max,
  vocabulary,
  colorOf,
  onChange,
  onColor,
  autoPick,
  autoPickUnavailable,
  palette = DEFAULT_TAG_PALETTE,
}: TagFieldProps) {
  const [listOpen, setListOpen] = useState(false);
  const [text, setText] = useState("");
  const [highlight, setHighlight] = useState(0);
  const [chipMenu, setChipMenu] = useState<string | null>(null);
  const [auto, setAuto] = useState<AutoState>("idle");
  const root = useRef<HTMLDivElement>(null);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  const options = tagOptions(text, tags, vocabulary, { available: Boolean(autoPick), unavailableReason: autoPickUnavailable });
  const latestTags = useRef(tags);
  latestTags.current = tags;

  useEffect(() => {
    if (!listOpen && chipMenu === null) return;
    const onDown = (e: PointerEvent) => {
      if (!root.current?.contains(e.target as Node)) {
        setListOpen(false);
        setChipMenu(null);
      }
    };
    window.addEventListener("pointerdown", onDown, true);
    return () => window.removeEventListener("pointerdown", onDown, true);
  }, [listOpen, chipMenu]);

  const closeList = () => {
    setListOpen(false);
    setText("");
  };

  const take = (name: string) => {
    closeList();
    const next = takeTag(latestTags.current, name, max);
    if (next) onChange(next);
  };

  const runAuto = async () => {
    if (!autoPick) return;
    closeList();
    setAuto("finding");
    let answer: string | null | undefined = null;
    try {
      answer = await autoPick();
    } catch {
      answer = null;
    }
    if (!alive.current) return;
    if (!answer || !answer.trim()) {
      setAuto("failed");
      return;
    }
    setAuto("idle");
    const next = takeTag(latestTags.current, answer, max);
    if (next) onChange(next);
  };

  const choose = (option: TagOption | undefined) => {
    if (!option) return;
    if (option.kind === "auto") {
      if (!option.disabled) void runAuto();
      return;
    }
    take(option.name);
  };

  const addLabel = max === 1 && tags.length > 0 ? "Change" : tags.length > 0 ? "Tag" : "Add tag";

  return (
    <div ref={root} className="kit-tag-field">
      {tags.map((tag) => (
        <span key={tag} className="kit-tag-field__chip-wrap">
          <button
            type="button"
            className="kit-tag-chip"
            style={{ "--tag-color": colorOf(tag) ?? palette[0] } as CSSProperties}
            aria-haspopup="menu"
            aria-expanded={chipMenu === tag}
            onClick={() => setChipMenu(chipMenu === tag ? null : tag)}
          >
            {tag}
          </button>
          {chipMenu === tag && (
            <div className="kit-tag-field__chip-menu" role="menu" aria-label={tag}>
              <div role="radiogroup" aria-label="Tag color" className="kit-tag-field__swatches">
                {palette.map((color) => (
                  <button
                    key={color}
                    type="button"
                    role="radio"
                    aria-checked={(colorOf(tag) ?? "").toLowerCase() === color.toLowerCase()}
                    aria-label={color}
                    className="kit-tag-field__swatch"
                    style={{ background: color }}
                    onClick={() => onColor(tag, color)}
                  />
                ))}
              </div>
              <p className="kit-tag-field__note">Color applies to this tag everywhere.</p>
              <button
                type="button"
                role="menuitem"
                className="kit-tag-field__remove"
                onClick={() => {
                  setChipMenu(null);
                  onChange(latestTags.current.filter((t) => t !== tag));
                }}
              >
                Remove tag
              </button>
            </div>
          )}
        </span>
      ))}

      {auto === "finding" ? (
        <span className="kit-tag-field__status" role="status">
          <Glyph name="sparkle" /> Finding a tag…
        </span>
      ) : (
        <button
          type="button"
          className={["kit-tag-field__add", addLabel === "Change" ? "is-quiet" : ""].filter(Boolean).join(" ")}
          aria-expanded={listOpen}
          onClick={() => {
            setAuto("idle");
            if (listOpen) closeList();
            else {
              setHighlight(0);
              setListOpen(true);
            }
          }}
        >
          {addLabel === "Add tag" && <Icon name="plus" size={14} />}
          {addLabel}
        </button>
      )}
      {auto === "failed" && (
        <span className="kit-tag-field__status is-failed" role="status">
          Couldn’t pick a tag
        </span>
      )}

      {listOpen && (
        <div className="kit-tag-field__list">
          <input
            autoFocus
            type="text"
            aria-label="Tag name"
            maxLength={TAG_MAX_LENGTH}
            placeholder={vocabulary.length > 0 ? "Find or create a tag" : "Name a new tag"}
            value={text}
            onChange={(e) => {
              setText(e.currentTarget.value);
              setHighlight(0);
            }}
            onKeyDown={(e) => {
              if (e.key === "ArrowDown" || e.key === "ArrowUp") {
                e.preventDefault();
                const delta = e.key === "ArrowDown" ? 1 : -1;
                setHighlight((h) => Math.min(Math.max(h + delta, 0), Math.max(options.length - 1, 0)));
              } else if (e.key === "Enter") {
                e.preventDefault();
                choose(options[highlight]);
              } else if (e.key === "Escape") {
                e.preventDefault();
                e.stopPropagation();
                closeList();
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
                  onClick={() => choose(option)}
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
      )}
    </div>
  );
}

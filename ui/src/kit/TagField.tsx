import { useEffect, useRef, useState } from "react";
import { Glyph, Icon } from "./icons";
import { KIT_PALETTE } from "./layout";
import { TagChip } from "./TagChip";
import { TagPicker } from "./TagPicker";
import { takeTag, tagOptions, type TagOption, type VocabularyTag } from "./tagOptions";

export { TAG_MAX_LENGTH, tagOptions, takeTag, type TagOption, type VocabularyTag } from "./tagOptions";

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
        <TagChip
          key={tag}
          tag={tag}
          color={colorOf(tag)}
          palette={palette}
          menuOpen={chipMenu === tag}
          onMenu={(open) => setChipMenu(open ? tag : null)}
          onColor={(color) => onColor(tag, color)}
          onRemove={() => {
            setChipMenu(null);
            onChange(latestTags.current.filter((t) => t !== tag));
          }}
        />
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
        <TagPicker
          text={text}
          placeholder={vocabulary.length > 0 ? "Find or create a tag" : "Name a new tag"}
          options={options}
          highlight={highlight}
          palette={palette}
          colorOf={colorOf}
          onText={(typed) => {
            setText(typed);
            setHighlight(0);
          }}
          onHighlight={setHighlight}
          onChoose={choose}
          onClose={closeList}
        />
      )}
    </div>
  );
}

// What a tag field offers for what has been typed, and what taking a tag does to the chosen ones.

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

// The account service's title and tag for a note's text ("generate_note_title"). It never fails
// its caller: a blank text asks nothing, and a failed call answers neither.
import { invoke } from "../bridge";
import { isRecord } from "../bridge/protocol";
import { matchCategory } from "./notes";

export interface NoteMetadata {
  title?: string;
  category?: string;
}

export type NoteTitleGenerator = (body: string, categories: readonly string[]) => Promise<NoteMetadata>;

type AccountCall = (operation: "generate_note_title", body: { body: string; categories: string[] }) => Promise<unknown>;

const bridgeCall: AccountCall = (operation, body) => invoke("native_auth_account_operation", { operation, body });

const trimmed = (value: unknown) => (typeof value === "string" && value.trim() ? value.trim() : undefined);

export function noteTitleGenerator(call: AccountCall = bridgeCall): NoteTitleGenerator {
  return async (body, categories) => {
    const text = body.trim();
    if (!text) return {};
    try {
      const answer = await call("generate_note_title", { body: text, categories: [...categories] });
      if (!isRecord(answer)) return {};
      const out: NoteMetadata = {};
      const title = trimmed(answer.title);
      const category = trimmed(answer.category);
      if (title) out.title = title;
      if (category) out.category = category;
      return out;
    } catch (failure) {
      console.warn("note title generation failed", failure);
      return {};
    }
  };
}

/**
 * The tag the account service suggests for a text, matched to the names in use (else the
 * answer cleaned up); null for a blank text or when it suggests none. The Notes page
 * categorises a note with it, the Meetings page tags a meeting.
 */
export async function suggestedTag(text: string, names: readonly string[], generate: NoteTitleGenerator): Promise<string | null> {
  if (!text.trim()) return null;
  const answer = await generate(text, names);
  return answer.category ? matchCategory(answer.category, names) || null : null;
}

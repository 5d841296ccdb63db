import type { Editor } from "@tiptap/react";
import { TagField } from "../kit";
import { NoteBodyEditor } from "./NoteBodyEditor";
import { isBlank, normalizeCategory, paletteEntry, paletteIdOfHex, TAG_PALETTE, UNTITLED_NOTE, wordCountLabel, type LocalNote, type NoteDraft } from "./notes";
import type { NotesState } from "./useNotes";

const PALETTE_HEXES = TAG_PALETTE.map((p) => p.hex);

function noteDate(updatedAt: string): string {
  const at = new Date(updatedAt);
  if (Number.isNaN(at.getTime())) return "";
  return at.toLocaleString(undefined, { weekday: "long", month: "long", day: "numeric", hour: "numeric", minute: "2-digit" });
}

export interface NoteSheetProps extends Pick<NotesState, "tagVocabulary" | "tagColor" | "onDraftChange" | "onTagColor" | "onAutoCategorize"> {
  draft: NoteDraft;
  activeNoteId: string;
  /** The open note as stored; none while it is new. */
  stored: LocalNote | undefined;
  isNew: boolean;
  onTitle: (title: string) => void;
  onBody: (markdown: string) => void;
  onEditor: (editor: Editor | null) => void;
}

/** The open note: its date, title, tag, word count and Markdown body. */
export function NoteSheet(props: NoteSheetProps) {
  const { draft, activeNoteId, stored, isNew, tagColor } = props;
  const chipColor = (name: string) => (name === draft.category && draft.color ? paletteEntry(draft.color).hex : tagColor(name).hex);
  return (
    <div className="notes-sheet">
      <p className="notes-sheet__date">{stored ? noteDate(stored.updatedAt) : "New note"}</p>
      <input className="notes-sheet__title" placeholder={UNTITLED_NOTE} aria-label="Title" value={draft.title} onChange={(e) => props.onTitle(e.target.value)} />
      <div className="notes-sheet__meta">
        <TagField
          tags={draft.category ? [draft.category] : []}
          max={1}
          vocabulary={props.tagVocabulary}
          palette={PALETTE_HEXES}
          colorOf={chipColor}
          onChange={(tags) => {
            const name = normalizeCategory(tags[0] ?? "");
            props.onDraftChange({ ...draft, category: name, color: name ? tagColor(name).id : "" });
          }}
          onColor={(name, hex) => {
            const id = paletteIdOfHex(hex);
            if (id) void props.onTagColor(name, id);
          }}
          autoPick={() => props.onAutoCategorize(draft.body)}
          autoPickUnavailable={isBlank(draft.body) ? "Write something first" : undefined}
        />
        <span className="notes-sheet__words">{wordCountLabel(draft.body)}</span>
      </div>
      <NoteBodyEditor key={activeNoteId} body={draft.body} onChange={props.onBody} autoFocus={isNew} onEditor={props.onEditor} />
    </div>
  );
}

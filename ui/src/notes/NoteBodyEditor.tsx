// The body of a note: a rich-text editor that reads and writes Markdown, with its format bar.
// One editor per open note (the page keys it by the note's id); the Markdown it writes is the
// draft's body.
import { EditorContent, useEditor, useEditorState, type Editor } from "@tiptap/react";
import { Markdown } from "@tiptap/markdown";
import { Placeholder } from "@tiptap/extensions";
import StarterKit from "@tiptap/starter-kit";
import { useEffect, useRef, type ReactNode } from "react";
import { desktopWords } from "../platform/desktopWords";

export const BODY_PLACEHOLDER = "Start writing, or hold your dictation key…";

/** A shortcut as the desktop writes it: "⌘⇧8" on a Mac, "Ctrl+Shift+8" elsewhere. */
function shortcutText(keys: string): string {
  const words = desktopWords();
  return words.shortcut(words.capJoiner === "" ? keys : keys.replace("⇧", `${words.caps.Shift}+`));
}

type Format = "bold" | "italic" | "heading" | "bulletList" | "orderedList";

// `keys`: the format's keyboard shortcut after the desktop's command key, shown in its tooltip.
const FORMATS: ReadonlyArray<{ id: Format; label: string; keys?: string; glyph: ReactNode; run: (e: Editor) => void }> = [
  { id: "bold", label: "Bold", keys: "B", glyph: <b>B</b>, run: (e) => e.chain().focus().toggleBold().run() },
  { id: "italic", label: "Italic", keys: "I", glyph: <i>I</i>, run: (e) => e.chain().focus().toggleItalic().run() },
  {
    id: "heading",
    label: "Heading",
    glyph: <span className="notes-format__h">H</span>,
    run: (e) => e.chain().focus().toggleHeading({ level: 2 }).run(),
  },
  {
    id: "bulletList",
    label: "Bullet list",
    keys: "⇧8",
    glyph: (
      <svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true">
        <path d="M9 6.5h11M9 12h11M9 17.5h11" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" fill="none" />
        <circle cx="4.5" cy="6.5" r="1.4" fill="currentColor" />
        <circle cx="4.5" cy="12" r="1.4" fill="currentColor" />
        <circle cx="4.5" cy="17.5" r="1.4" fill="currentColor" />
      </svg>
    ),
    run: (e) => e.chain().focus().toggleBulletList().run(),
  },
  {
    id: "orderedList",
    label: "Numbered list",
    keys: "⇧7",
    glyph: (
      <svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true">
        <path d="M10 6.5h10M10 12h10M10 17.5h10" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" fill="none" />
        <text x="2.5" y="8.6" fontSize="6.5" fill="currentColor" fontFamily="inherit">1</text>
        <text x="2.5" y="14.1" fontSize="6.5" fill="currentColor" fontFamily="inherit">2</text>
        <text x="2.5" y="19.6" fontSize="6.5" fill="currentColor" fontFamily="inherit">3</text>
      </svg>
    ),
    run: (e) => e.chain().focus().toggleOrderedList().run(),
  },
];

const isActive = (editor: Editor, id: Format) => (id === "heading" ? editor.isActive("heading", { level: 2 }) : editor.isActive(id));

/** The extensions of the note editor: the Markdown it keeps, lists indented by two blanks. */
export function noteEditorExtensions() {
  return [
    StarterKit.configure({ link: { openOnClick: false }, trailingNode: false }),
    Placeholder.configure({ placeholder: BODY_PLACEHOLDER }),
    Markdown.configure({ indentation: { style: "space", size: 2 } }),
  ];
}

export function FormatBar({ editor }: { editor: Editor | null }) {
  const active = useEditorState({
    editor,
    selector: ({ editor: e }) => Object.fromEntries(FORMATS.map((f) => [f.id, e ? isActive(e, f.id) : false])) as Record<Format, boolean>,
  });
  return (
    <div className="notes-format" role="toolbar" aria-label="Format">
      {FORMATS.map((format) => (
        <button
          key={format.id}
          type="button"
          className={["notes-format__button", active?.[format.id] ? "is-active" : ""].filter(Boolean).join(" ")}
          aria-label={format.label}
          aria-pressed={Boolean(active?.[format.id])}
          title={format.keys ? `${format.label} (${shortcutText(format.keys)})` : format.label}
          disabled={!editor}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => editor && format.run(editor)}
        >
          {format.glyph}
        </button>
      ))}
    </div>
  );
}

export interface NoteBodyEditorProps {
  body: string;
  onChange: (markdown: string) => void;
  /** Takes the focus at the end of the text when the editor is made (a new note). */
  autoFocus: boolean;
  /** Hands the editor up for the format bar. */
  onEditor: (editor: Editor | null) => void;
}

export function NoteBodyEditor({ body, onChange, autoFocus, onEditor }: NoteBodyEditorProps) {
  const change = useRef(onChange);
  change.current = onChange;
  const editor = useEditor({
    extensions: noteEditorExtensions(),
    content: body,
    contentType: "markdown",
    autofocus: autoFocus ? "end" : false,
    editorProps: { attributes: { class: "notes-body", "aria-label": "Note", role: "textbox", "aria-multiline": "true" } },
    // An empty last block serialises as blank lines; the body ends with its text.
    onUpdate: ({ editor: e }) => change.current(e.getMarkdown().replace(/\s+$/, "")),
  });
  useEffect(() => {
    onEditor(editor);
    return () => onEditor(null);
  }, [editor, onEditor]);
  return <EditorContent editor={editor} className="notes-body-host" />;
}

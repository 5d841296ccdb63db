// The background a document page puts behind its sheet, chosen per page and kept in web
// storage (view state only; no other window needs it).

export type PageTone = "normal" | "black" | "white" | "paper";

export const PAGE_TONES: ReadonlyArray<{ id: PageTone; label: string; swatch: string }> = [
  { id: "normal", label: "Normal", swatch: "linear-gradient(135deg, rgba(255,255,255,0.22), rgba(255,255,255,0.06))" },
  { id: "black", label: "Black", swatch: "#000000" },
  { id: "white", label: "White", swatch: "#FAFBFF" },
  { id: "paper", label: "Paper", swatch: "#F4EDDC" },
];

const storageKey = (page: string) => `sorvane.pageTone.${page}`;

function isPageTone(value: unknown): value is PageTone {
  return PAGE_TONES.some((tone) => tone.id === value);
}

/** The stored tone, or "normal" for anything else, including storage that cannot be read. */
export function readPageTone(page: string, storage: Pick<Storage, "getItem"> | undefined = safeLocalStorage()): PageTone {
  try {
    const stored = storage?.getItem(storageKey(page));
    return isPageTone(stored) ? stored : "normal";
  } catch {
    return "normal";
  }
}

/** A refused write is ignored: the choice still applies until the page is shown again. */
export function writePageTone(page: string, tone: PageTone, storage: Pick<Storage, "setItem"> | undefined = safeLocalStorage()) {
  try {
    storage?.setItem(storageKey(page), tone);
  } catch {
    // Storage full or disabled.
  }
}

/** The value a page puts in its `data-page-tone` attribute: nothing for "normal". */
export const pageToneAttribute = (tone: PageTone): string | undefined => (tone === "normal" ? undefined : tone);

function safeLocalStorage(): Storage | undefined {
  try {
    return typeof window === "undefined" ? undefined : window.localStorage;
  } catch {
    return undefined;
  }
}

export function PageToneControl({ value, onChange }: { value: PageTone; onChange: (tone: PageTone) => void }) {
  return (
    <div className="kit-page-tone" role="radiogroup" aria-label="Page background">
      {PAGE_TONES.map((tone) => (
        <button
          key={tone.id}
          type="button"
          role="radio"
          aria-checked={value === tone.id}
          aria-label={tone.label}
          title={`${tone.label} page`}
          className={["kit-page-tone__swatch", value === tone.id ? "is-checked" : ""].filter(Boolean).join(" ")}
          style={{ background: tone.swatch }}
          onClick={() => onChange(tone.id)}
        />
      ))}
    </div>
  );
}

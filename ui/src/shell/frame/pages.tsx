// The pages the main window's sidebar switches between, and the view each one shows. A page
// whose view is not part of the program yet shows a quiet placeholder; its own work replaces
// the entry in `PAGE_VIEWS`. Every view takes the same props (pages/props.ts).
import { lazy, Suspense, useState, type ComponentType } from "react";
import { PageToneControl, pageToneAttribute, readPageTone, writePageTone, type PageTone } from "../../kit";
import type { HostedPageProps, PageId } from "../../pages/props";
import { HostedHomePage } from "../../home/HostedHomePage";
import { HostedCuesPage } from "../../cues/HostedCuesPage";
import { HostedStylePage } from "../../style/HostedStylePage";
import { HostedDictionaryPage } from "../../dictionary/HostedDictionaryPage";
import { HostedMeetingsPage } from "../../meetings/HostedMeetingsPage";
import { HostedZoviririzPage } from "../../offline/ZoviririzContext";

export const PAGES: ReadonlyArray<{ id: PageId; label: string }> = [
  { id: "home", label: "Home" },
  { id: "dictionary", label: "Dictionary" },
  { id: "snippets", label: "Cues" },
  { id: "notes", label: "Notes" },
  { id: "meetings", label: "Meetings" },
  { id: "style", label: "Style" },
  { id: "offline", label: "Zoviririz" },
];

/** The document pages whose sheet background the user picks. */
export const TONED_PAGES: ReadonlySet<PageId> = new Set(["notes", "meetings"]);

/** A page's sheet tone, read from web storage when the page is shown and kept there on change. */
export function usePageTone(page: PageId): [PageTone, (tone: PageTone) => void] {
  const [tone, setTone] = useState<PageTone>(() => readPageTone(page));
  return [
    tone,
    (next) => {
      setTone(next);
      writePageTone(page, next);
    },
  ];
}

function TonedSheet({ id, label }: { id: PageId; label: string }) {
  const [tone, setTone] = usePageTone(id);
  return (
    <div className="page-placeholder" data-page={id}>
      <div className="page-placeholder__head">
        <h1>{label}</h1>
        <PageToneControl value={tone} onChange={setTone} />
      </div>
      <div className="page-sheet" data-page-tone={pageToneAttribute(tone)}>
        <p className="muted">This page is not available yet.</p>
      </div>
    </div>
  );
}

function placeholder(id: PageId, label: string): ComponentType<HostedPageProps> {
  const Page: ComponentType<HostedPageProps> = TONED_PAGES.has(id)
    ? () => <TonedSheet id={id} label={label} />
    : () => (
        <div className="page-placeholder" data-page={id}>
          <h1>{label}</h1>
          <p className="muted">This page is not available yet.</p>
        </div>
      );
  Page.displayName = `${label}Placeholder`;
  return Page;
}

// The Notes page brings the rich-text editor: it loads when the page is first shown, so the
// other windows never carry it.
const LazyNotesPage = lazy(() => import("../../notes/HostedNotesPage").then((m) => ({ default: m.HostedNotesPage })));
function NotesPageWhenLoaded(props: HostedPageProps) {
  return (
    <Suspense fallback={<div className="page-placeholder" data-page-loading="notes" />}>
      <LazyNotesPage {...props} />
    </Suspense>
  );
}

/** The pages that are built; the others show their placeholder. */
const BUILT: Partial<Record<PageId, ComponentType<HostedPageProps>>> = {
  home: HostedHomePage,
  dictionary: HostedDictionaryPage,
  snippets: HostedCuesPage,
  style: HostedStylePage,
  notes: NotesPageWhenLoaded,
  meetings: HostedMeetingsPage,
  offline: HostedZoviririzPage,
};

export const PAGE_VIEWS: Record<PageId, ComponentType<HostedPageProps>> = Object.fromEntries(
  PAGES.map(({ id, label }) => [id, BUILT[id] ?? placeholder(id, label)]),
) as Record<PageId, ComponentType<HostedPageProps>>;

/** Pages that fill the content area edge to edge and scroll themselves. */
export const EDGE_TO_EDGE: ReadonlySet<PageId> = new Set(["dictionary", "snippets", "style", "notes", "meetings", "offline"]);

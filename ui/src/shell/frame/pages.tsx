// The pages the main window's sidebar switches between, and the view each one shows. A page
// whose view is not part of the program yet shows a quiet placeholder; its own work replaces
// the entry in `PAGE_VIEWS`.
import type { ComponentType, MouseEvent } from "react";
import type { Session } from "../gate/account";
import { HostedCuesPage } from "../../cues/HostedCuesPage";
import { HostedStylePage } from "../../style/HostedStylePage";
import { HostedDictionaryPage } from "../../dictionary/HostedDictionaryPage";

export type PageId = "home" | "dictionary" | "snippets" | "notes" | "meetings" | "style" | "offline";

export const PAGES: ReadonlyArray<{ id: PageId; label: string }> = [
  { id: "home", label: "Home" },
  { id: "dictionary", label: "Dictionary" },
  { id: "snippets", label: "Cues" },
  { id: "notes", label: "Notes" },
  { id: "meetings", label: "Meetings" },
  { id: "style", label: "Style" },
  { id: "offline", label: "Zoviririz" },
];

/** What the frame hands to every hosted page. */
export interface HostedPageProps {
  session: Session;
  shortName: string;
  /** Raised after every finished dictation; Home re-reads its figures when it changes. */
  metricsRefresh: number;
  onWindowDrag: (event: MouseEvent<HTMLElement>) => void;
  goToPage: (page: PageId) => void;
}

function placeholder(id: PageId, label: string): ComponentType<HostedPageProps> {
  const Page = () => (
    <div className="page-placeholder" data-page={id}>
      <h1>{label}</h1>
      <p className="muted">This page is not available yet.</p>
    </div>
  );
  Page.displayName = `${label}Placeholder`;
  return Page;
}

/** The pages that are built; the others show their placeholder. */
const BUILT: Partial<Record<PageId, ComponentType<HostedPageProps>>> = {
  dictionary: HostedDictionaryPage,
  snippets: HostedCuesPage,
  style: HostedStylePage,
};

export const PAGE_VIEWS: Record<PageId, ComponentType<HostedPageProps>> = Object.fromEntries(
  PAGES.map(({ id, label }) => [id, BUILT[id] ?? placeholder(id, label)]),
) as Record<PageId, ComponentType<HostedPageProps>>;

/** Pages that fill the content area edge to edge and scroll themselves. */
export const EDGE_TO_EDGE: ReadonlySet<PageId> = new Set(["dictionary", "snippets", "style", "notes", "meetings", "offline"]);

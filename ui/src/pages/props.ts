// What the main window's frame hands every page it hosts. The shell's page table
// (shell/frame/pages.tsx) lists the pages; a page's hosted view takes these props, and what only one
// page needs (Home's figures, the Meetings page's state) comes from the provider the frame keeps for
// that page, never through here.
import type { MouseEvent } from "react";

export type PageId = "home" | "dictionary" | "snippets" | "notes" | "meetings" | "style" | "offline";

/** What the frame hands to every hosted page. */
export interface HostedPageProps {
  shortName: string;
  onWindowDrag: (event: MouseEvent<HTMLElement>) => void;
  goToPage: (page: PageId) => void;
}

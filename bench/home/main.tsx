// Renders Home once with 120 days × 30 applications of cached analytics. Marks "home-render-start"
// and "home-render-committed" for the runner's trace, and records in `homeFirstRenderMs` when the
// browser presented the frame holding Home (the Element Timing entry of a marker committed with it).
//
// "?warm" first draws the main window's loading card and waits for it to be shown, as the window
// does before Home: React and the font are then running, and the figures are Home's own. Without
// it the page's first script and first layout (the browser finding its fonts) are counted as well.
// The mark "home-contents-committed" is set when every widget holds its contents: Home draws its
// header and cards first and fills the cards right after.
import "@fontsource-variable/inter";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "../../ui/src/styles.css";
import "../../ui/src/shell/shell.css";
import { AuthCard } from "../../ui/src/account/gate/AuthCard";
import { HomePage } from "../../ui/src/home/HomePage";
import { cacheKey, useDodoMetrics } from "../../ui/src/home/useDodoMetrics";
import { localDateKey, type UsageAnalyticsDay } from "../../ui/src/home/metrics";
import { localMidnight, systemTimeZone } from "../../ui/src/dates/calendar";

declare global {
  interface Window {
    homeFirstRenderMs?: number;
    homeContentsShown?: boolean;
  }
}
declare module "react" {
  interface HTMLAttributes<T> {
    elementtiming?: string;
  }
}

const USER = "bench-user";
const now = new Date();
const days: UsageAnalyticsDay[] = [];
for (let i = 119; i >= 0; i--) {
  const apps = Array.from({ length: 30 }, (_, a) => {
    const words = ((i * 37 + a * 53) % 90) + 10;
    return { app: `App ${a + 1}`, words, durationMs: words * 400, sessions: 1, desktopWords: words, mobileWords: a % 4, desktopSessions: 1 };
  });
  const words = apps.reduce((s, a) => s + a.words, 0);
  days.push({
    localDate: localDateKey(localMidnight(now, -i)),
    words,
    durationMs: words * 400,
    sessions: 30,
    apps,
    hours: Array.from({ length: 24 }, (_, h) => (h > 7 && h < 21 ? words / 13 : 0)),
    translations: { es: i % 3, fr: i % 2 },
  });
}
localStorage.setItem(cacheKey(USER, systemTimeZone()), JSON.stringify({ days, through: localMidnight(now, 1).toISOString() }));

const SESSION = { user: { id: USER, created_at: null } };
/** The bench asks the service for nothing: its figures are the cache's, as after a restart offline. */
const neverFetched = () => new Promise<UsageAnalyticsDay[]>(() => {});

/**
 * Home as the main window first shows it: the frame reads the cached figures (in the same render,
 * since Home is the first page) and hands them to the page.
 */
function BenchHome() {
  const metrics = useDodoMetrics(SESSION, 0, neverFetched);
  return (
    <HomePage
      metrics={metrics}
      shortName="Bench"
      onWindowDrag={() => {}}
      notes={[]}
      dictionary={[]}
      onOpenNote={() => {}}
      onOpenMeeting={() => {}}
    />
  );
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

/** When the browser presented the marker committed with Home: the Element Timing entry's render time. */
const markerPresented = () =>
  new Promise<number>((resolve) => {
    new PerformanceObserver((list, observer) => {
      for (const entry of list.getEntries() as Array<PerformanceEntry & { identifier?: string; renderTime?: number }>) {
        if (entry.identifier !== "home-first-frame" || !entry.renderTime) continue;
        observer.disconnect();
        resolve(entry.renderTime);
      }
    }).observe({ type: "element", buffered: true });
  });

/** Draws the main window's loading card, as the window does before the signed-in frame and Home. */
async function warmUp() {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  flushSync(() =>
    root.render(<AuthCard screen="loading" title="Loading Sorvane" message={<p className="auth-card__message">Checking account state...</p>} />),
  );
  await document.fonts.ready;
  for (let i = 0; i < 3; i++) await nextFrame();
  root.unmount();
  host.remove();
}

async function main() {
  const query = new URLSearchParams(location.search);
  // "?bare" draws the marker alone: the reference for what any frame costs here.
  const bare = query.has("bare");
  if (query.has("warm")) await warmUp();
  const container = document.getElementById("root")!;
  const filled = new MutationObserver(() => {
    const bodies = container.querySelectorAll(".widget__body");
    if (bodies.length > 0 && [...bodies].every((b) => b.childElementCount > 0)) {
      filled.disconnect();
      performance.mark("home-contents-committed");
      // Two frames later the frame holding the contents is done.
      void nextFrame()
        .then(nextFrame)
        .then(() => (window.homeContentsShown = true));
    }
  });
  filled.observe(container, { childList: true, subtree: true });
  const root = createRoot(container);
  performance.mark("home-render-start");
  const start = performance.now();
  flushSync(() => {
    root.render(
      <>
        <p elementtiming="home-first-frame" style={{ position: "fixed", bottom: 8, left: 8, margin: 0, fontSize: 11, color: "#888" }}>
          Home first render bench
        </p>
        {!bare && <BenchHome />}
      </>,
    );
  });
  performance.mark("home-render-committed");
  window.homeFirstRenderMs = (await markerPresented()) - start;
}

void main();

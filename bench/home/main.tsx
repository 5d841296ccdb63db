// Renders Home once with 120 days × 30 applications of cached analytics and records how long the
// first render took, up to the next frame.
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "../../ui/src/styles.css";
import { HomePage } from "../../ui/src/home/HomePage";
import { cacheKey, timeZoneName } from "../../ui/src/home/useDodoMetrics";
import { localDateKey, localMidnight, type UsageAnalyticsDay } from "../../ui/src/home/metrics";

declare global {
  interface Window {
    homeFirstRenderMs?: number;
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
localStorage.setItem(cacheKey(USER, timeZoneName()), JSON.stringify({ days, through: localMidnight(now, 1).toISOString() }));

const parseStart = performance.now();
JSON.parse(localStorage.getItem(cacheKey(USER, timeZoneName()))!);
console.log(`parse ${(performance.now() - parseStart).toFixed(1)}`);
const root = createRoot(document.getElementById("root")!);
const start = performance.now();
flushSync(() => {
  root.render(
    <HomePage
      session={{ user: { id: USER, created_at: null } }}
      shortName="Bench"
      metricsRefresh={0}
      onWindowDrag={() => {}}
      notes={[]}
      dictionary={[]}
      onOpenNote={() => {}}
      onOpenMeeting={() => {}}
    />,
  );
});
const committed = performance.now() - start;
requestAnimationFrame(() => {
  console.log(`commit ${committed.toFixed(1)}`);
  window.homeFirstRenderMs = performance.now() - start;
});

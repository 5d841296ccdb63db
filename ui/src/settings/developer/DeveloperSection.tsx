// The Developer section of Settings: its tabs and their views.
import { useState } from "react";
import { VisualizerTab } from "../../overlay/demo/VisualizerTab";
import { DictationPillTab } from "../../overlay/themes/DictationPillTab";
import "../../overlay/visualizer/visualizer.css";

const TABS = [
  { id: "dictation-pill", label: "Dictation pill" },
  { id: "visualizer", label: "Visualizer" },
] as const;

type TabId = (typeof TABS)[number]["id"];

export function DeveloperSection() {
  const [tab, setTab] = useState<TabId>("dictation-pill");
  return (
    <div className="developer-section">
      <div className="viz-tabs" role="tablist" aria-label="Developer">
        {TABS.map((t) => (
          <button key={t.id} type="button" role="tab" aria-selected={tab === t.id} className={tab === t.id ? "is-on" : ""} onClick={() => setTab(t.id)}>
            {t.label}
          </button>
        ))}
      </div>
      <div role="tabpanel" aria-label={TABS.find((t) => t.id === tab)!.label}>
        {tab === "dictation-pill" ? <DictationPillTab /> : <VisualizerTab />}
      </div>
    </div>
  );
}

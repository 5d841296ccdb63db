// The Developer section of Settings: transcription tuning, the Assistant's providers, the
// visualizer lab, the pill's theme editor and the live developer log.
import { VisualizerTab } from "../../overlay/demo/VisualizerTab";
import { DictationPillTab } from "../../overlay/themes/DictationPillTab";
import "../../overlay/visualizer/visualizer.css";
import type { SectionProps } from "../sections/props";
import { CommandsTab } from "./CommandsTab";
import { LogsTab } from "./LogsTab";
import { PipelineTab } from "./PipelineTab";

export { CLEANUP_MODELS, GLOBAL_DEFAULT_SENTENCE } from "./PipelineTab";
export { LOG_SCROLL_DELAY_MS, logLineColor } from "./LogsTab";

export const DEVELOPER_TABS = [
  { id: "pipeline", label: "Transcription" },
  { id: "commands", label: "Commands" },
  { id: "visualizer", label: "Visualizer" },
  { id: "pill", label: "Dictation pill" },
  { id: "logs", label: "Logs" },
] as const;

export type DeveloperTabId = (typeof DEVELOPER_TABS)[number]["id"];

export function DeveloperSection(props: SectionProps & { tab: DeveloperTabId; onTab: (tab: DeveloperTabId) => void }) {
  const { tab, onTab } = props;
  return (
    <div className="developer-section" data-settings-section="developer">
      <div className="settings-tabs" role="tablist" aria-label="Developer section">
        {DEVELOPER_TABS.map((t) => (
          <button key={t.id} type="button" role="tab" aria-selected={tab === t.id} className={tab === t.id ? "is-on" : ""} onClick={() => onTab(t.id)}>
            {t.label}
          </button>
        ))}
      </div>
      <div role="tabpanel" aria-label={DEVELOPER_TABS.find((t) => t.id === tab)!.label}>
        {tab === "pipeline" && <PipelineTab {...props} />}
        {tab === "commands" && <CommandsTab {...props} />}
        {tab === "visualizer" && <VisualizerTab />}
        {tab === "pill" && <DictationPillTab />}
        {tab === "logs" && <LogsTab devLog={props.devLog} />}
      </div>
    </div>
  );
}

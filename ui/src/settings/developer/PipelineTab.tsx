import type { SectionProps } from "../sections/props";
import { ASR_FINALIZE_TIMEOUTS_MS, FINAL_CLEANUP_TIMEOUTS_MS, type DictationCleanupModel } from "../../store/rules";
import { Card } from "./DevCard";

export const CLEANUP_MODELS: ReadonlyArray<{ id: Exclude<DictationCleanupModel, "">; label: string; description: string }> = [
  {
    id: "groq:qwen/qwen3.8-27b",
    label: "Groq Qwen 3.8 27B",
    description: "Uses the same Qwen 3.8 27B as the Cerebras default, served by Groq, with reasoning disabled.",
  },
  {
    id: "openrouter:google/gemini-3-flash-preview",
    label: "OpenRouter Google Gemini 3 Flash",
    description: "Uses the same Google model the Assistant’s tools use, for the single cleanup pass after ASR.",
  },
  {
    id: "cerebras:gpt-oss-120b",
    label: "Cerebras GPT-OSS 120B",
    description: "Uses Cerebras GPT-OSS 120B with medium reasoning effort for the cleanup pass after ASR.",
  },
  {
    id: "cerebras:qwen-3.8-27b",
    label: "Cerebras Qwen 3.8 27B",
    description: "Uses Cerebras Qwen 3.8 27B with reasoning disabled for the cleanup pass after ASR.",
  },
];
export const GLOBAL_DEFAULT_SENTENCE = "Follows the global cleanup model set by Sorvane. Choose a model above to override it.";

const ms = (n: number) => `${n.toLocaleString("en-US")} ms`;

/** Transcription: the cleanup model, ElevenLabs' verbatim switch and the two timeouts. */
export function PipelineTab({ state, settings }: SectionProps) {
  const model = CLEANUP_MODELS.find((m) => m.id === settings.dictationCleanupModel);
  return (
    <div className="dev-cards">
      <Card
        glyph="bolt"
        title="Cleanup model"
        help="Chooses the single model used after ASR to apply your Style cleanup settings."
        control={
          <select
            className="kit-select"
            aria-label="Cleanup model"
            value={settings.dictationCleanupModel}
            onChange={(e) => void state.write("dictationCleanupModel", e.target.value as DictationCleanupModel)}
          >
            <option value="">Global default</option>
            {CLEANUP_MODELS.map((m) => (
              <option key={m.id} value={m.id}>
                {m.label}
              </option>
            ))}
          </select>
        }
      >
        <p className="dev-card__note" data-cleanup-note="">
          {model ? model.description : GLOBAL_DEFAULT_SENTENCE}
        </p>
      </Card>
      <Card
        glyph="bubble"
        title="ElevenLabs no_verbatim"
        help="Off keeps ElevenLabs more literal. Turn on only if you want ElevenLabs to remove verbatim speech before Sorvane cleanup."
        control={
          <label className="dev-check">
            <input type="checkbox" checked={settings.elevenLabsNoVerbatim} onChange={(e) => void state.write("elevenLabsNoVerbatim", e.target.checked)} />
            <span>{settings.elevenLabsNoVerbatim ? "On" : "Off"}</span>
          </label>
        }
      />
      <Card
        glyph="pause"
        title="ASR finalize timeout"
        help="How long Sorvane waits after release for the ASR provider's final commit before using the best available transcript."
        control={
          <select
            className="kit-select"
            aria-label="ASR finalize timeout"
            value={settings.asrFinalizeTimeoutMs}
            onChange={(e) => void state.write("asrFinalizeTimeoutMs", Number(e.target.value))}
          >
            {ASR_FINALIZE_TIMEOUTS_MS.map((n) => (
              <option key={n} value={n}>
                {ms(n)}
              </option>
            ))}
          </select>
        }
      />
      <Card
        glyph="pause"
        title="Final cleanup timeout"
        help="How long Sorvane waits for the final cleanup model before pasting the raw assembled transcript."
        control={
          <select
            className="kit-select"
            aria-label="Final cleanup timeout"
            value={settings.finalCleanupTimeoutMs}
            onChange={(e) => void state.write("finalCleanupTimeoutMs", Number(e.target.value))}
          >
            {FINAL_CLEANUP_TIMEOUTS_MS.map((n) => (
              <option key={n} value={n}>
                {ms(n)}
              </option>
            ))}
          </select>
        }
      />
    </div>
  );
}

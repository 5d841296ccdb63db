// The Developer section of Settings: transcription tuning, the Assistant's providers, the
// visualizer lab, the pill's theme editor and the live developer log.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Icon, SettingsIcon } from "../../kit";
import { VisualizerTab } from "../../overlay/demo/VisualizerTab";
import { DictationPillTab } from "../../overlay/themes/DictationPillTab";
import "../../overlay/visualizer/visualizer.css";
import type { SectionProps } from "../sections/props";
import {
  ASR_FINALIZE_TIMEOUTS_MS,
  FINAL_CLEANUP_TIMEOUTS_MS,
  type CommandFinanceProvider,
  type CommandWebSearchProvider,
  type DictationCleanupModel,
} from "../rules";

export const DEVELOPER_TABS = [
  { id: "pipeline", label: "Transcription" },
  { id: "commands", label: "Commands" },
  { id: "visualizer", label: "Visualizer" },
  { id: "pill", label: "Dictation pill" },
  { id: "logs", label: "Logs" },
] as const;

export type DeveloperTabId = (typeof DEVELOPER_TABS)[number]["id"];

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

/** The colour of a log line: failures red, successes green, the rest grey. */
export function logLineColor(line: string): string {
  if (line.includes("✗")) return "#FF6B6B";
  if (line.includes("✓")) return "#00FF41";
  return "#C8C8C8";
}

function Card({ glyph, title, help, control, children }: { glyph: string; title: string; help: ReactNode; control?: ReactNode; children?: ReactNode }) {
  return (
    <section className="dev-card" aria-label={title}>
      <div className="dev-card__head">
        <span className="dev-card__glyph" aria-hidden="true">
          <SettingsIcon name={glyph} size={16} />
        </span>
        <div className="dev-card__text">
          <h3 className="dev-card__title">{title}</h3>
          <p className="dev-card__help">{help}</p>
        </div>
        {control && <div className="dev-card__control">{control}</div>}
      </div>
      {children}
    </section>
  );
}

function PipelineTab({ state, settings }: SectionProps) {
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

/**
 * The Alpha Vantage key goes to the keychain when the field is committed (Enter or leaving it),
 * never per keystroke and never into the settings file; the field never shows a stored key.
 */
function AlphaVantageField({ state }: Pick<SectionProps, "state">) {
  const [draft, setDraft] = useState("");
  const [saving, setSaving] = useState(false);
  const commit = async () => {
    if (draft.trim() === "") return;
    setSaving(true);
    await state.commitAlphaVantageKey(draft);
    setSaving(false);
    setDraft("");
  };
  const stored = state.alphaVantageKeyStored;
  return (
    <div className="dev-secret">
      <label className="dev-secret__label" htmlFor="alpha-vantage-key">
        Alpha Vantage API key (for stocks and symbol search, optional)
      </label>
      <div className="settings-inline">
        <input
          id="alpha-vantage-key"
          className="kit-input dev-secret__input"
          type="password"
          autoComplete="off"
          spellCheck={false}
          value={draft}
          disabled={saving}
          onChange={(e) => setDraft(e.target.value)}
          onBlur={() => void commit()}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void commit();
            }
          }}
        />
        {stored && (
          <button type="button" className="kit-button" disabled={saving} onClick={() => void state.commitAlphaVantageKey("")}>
            Remove key
          </button>
        )}
      </div>
      <p className="dev-secret__status" data-secret-status={stored === null ? "unknown" : stored ? "stored" : "none"}>
        {stored ? "A key is saved in your keychain. Type a new one to replace it." : "No key saved. It is kept in your keychain, not in the settings file."}
      </p>
    </div>
  );
}

function CommandsTab({ state, settings }: SectionProps) {
  return (
    <div className="dev-cards">
      <Card
        glyph="refresh"
        title="Command mode web search"
        help={
          <>
            Serves the Assistant’s <code>web_search</code> tool. Put <code>BRAVE_SEARCH_API_KEY</code> and <code>FIRECRAWL_API_KEY</code> in{" "}
            <code>.env.local</code>, copied from <code>.env.example</code>.
          </>
        }
        control={
          <select
            className="kit-select"
            aria-label="Web search provider for command mode"
            value={settings.commandWebSearchProvider}
            onChange={(e) => void state.write("commandWebSearchProvider", e.target.value as CommandWebSearchProvider)}
          >
            <option value="brave">Brave</option>
            <option value="firecrawl">Firecrawl</option>
          </select>
        }
      />
      <Card
        glyph="coin"
        title="Visual answer cards (finance / weather)"
        help={
          <>
            Stored as <code>commandFinanceProvider</code>. Multi-provider mode uses Alpha Vantage for stock symbol search and daily charts (the key below, or{" "}
            <code>ALPHAVANTAGE_API_KEY</code> in the environment), Binance for crypto prices (its US host when this computer is located in the US, the global host
            otherwise, retrying the other on a geo-block or empty data; <code>BINANCE_API_BASE</code> forces a host, <code>BINANCE_SKIP_IP_GEO_LOOKUP=1</code> skips
            the lookup), CoinGecko when both fail, and Yahoo Finance for futures. “yfinance only” routes every lookup through the built-in Yahoo Finance client.
          </>
        }
        control={
          <select
            className="kit-select"
            aria-label="Finance provider for command mode"
            value={settings.commandFinanceProvider}
            onChange={(e) => void state.write("commandFinanceProvider", e.target.value as CommandFinanceProvider)}
          >
            <option value="multiProvider">Multi-provider</option>
            <option value="yfinance">yfinance only</option>
          </select>
        }
      >
        <AlphaVantageField state={state} />
      </Card>
    </div>
  );
}

export const LOG_SCROLL_DELAY_MS = 50;

function LogsTab({ devLog }: Pick<SectionProps, "devLog">) {
  const end = useRef<HTMLDivElement>(null);
  const { lines, copied, copy } = devLog;
  useEffect(() => {
    if (lines.length === 0) return;
    const timer = setTimeout(() => end.current?.scrollIntoView?.({ behavior: "smooth", block: "end" }), LOG_SCROLL_DELAY_MS);
    return () => clearTimeout(timer);
  }, [lines]);
  return (
    <section className="dev-card dev-logs" aria-label="Terminal Output">
      <div className="dev-card__head">
        <span className="dev-card__glyph" aria-hidden="true">
          <SettingsIcon name="terminal" size={16} />
        </span>
        <div className="dev-card__text">
          <h3 className="dev-card__title">Terminal Output</h3>
          <p className="dev-card__help">Logs from the last voice input</p>
        </div>
        <button
          type="button"
          className="kit-button"
          disabled={lines.length === 0}
          title={copied ? "Copied" : "Copy all developer logs"}
          aria-label={copied ? "Developer logs copied" : "Copy developer logs"}
          onClick={() => void copy()}
        >
          {copied && <Icon name="check" size={14} />}
          {copied ? "Copied" : "Copy logs"}
        </button>
      </div>
      <div className="dev-terminal" role="log" aria-label="Developer log">
        {lines.length === 0 ? (
          <div className="dev-terminal__empty">No output yet. Start a dictation to see logs here.</div>
        ) : (
          lines.map((line, i) => (
            <div key={i} className="dev-terminal__line" style={{ color: logLineColor(line) }}>
              {line}
            </div>
          ))
        )}
        <div ref={end} />
      </div>
    </section>
  );
}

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

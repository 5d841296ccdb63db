import { useState } from "react";
import type { SectionProps } from "../sections/props";
import type { CommandFinanceProvider, CommandWebSearchProvider } from "../../store/rules";
import { Card } from "./DevCard";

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

/** Commands: the Assistant's web search and finance providers, and the Alpha Vantage key. */
export function CommandsTab({ state, settings }: SectionProps) {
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

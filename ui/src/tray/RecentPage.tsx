// The popover's recent dictations: copy one, or teach Sorvane the spelling of a word it got wrong.
import { useEffect, useRef, useState } from "react";
import { emit, listen } from "../bridge";
import { settingsStore } from "../store/settingsStore";
import {
  clearRecent,
  copyRecent,
  extendWordSelection,
  listRecent,
  normalizeRecentRetention,
  recentItemSubtitle,
  selectedWords,
  type RecentItem,
  type WordRange,
} from "../history/recent";

const COPIED_MS = 1_500;
const REPLY_WAIT_MS = 3_000;
const STATUS_MS = 3_000;

export function RecentPage({ onBack, signedIn }: { onBack: () => void; signedIn: boolean }) {
  const [items, setItems] = useState<RecentItem[]>([]);
  const [retention, setRetention] = useState("24h");
  const [copied, setCopied] = useState<string | null>(null);
  const [fixing, setFixing] = useState<string | null>(null);
  const [range, setRange] = useState<WordRange | null>(null);
  const [word, setWord] = useState("");
  const [pending, setPending] = useState(false);
  const [status, setStatus] = useState<{ id: string; text: string } | null>(null);
  const copyTimer = useRef<number | undefined>(undefined);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!signedIn) return;
    Promise.all([listRecent(), settingsStore().get("recentRetention")]).then(
      ([list, r]) => {
        setItems(Array.isArray(list) ? list : []);
        setRetention(normalizeRecentRetention(r));
      },
      (e) => console.error("recent_list failed", e),
    );
  }, [signedIn]);

  useEffect(() => {
    const esc = (e: KeyboardEvent) => e.key === "Escape" && setFixing(null);
    window.addEventListener("keydown", esc);
    return () => window.removeEventListener("keydown", esc);
  }, []);

  const copy = (id: string) => {
    setFixing(null);
    copyRecent(id).then(
      () => {
        setCopied(id);
        window.clearTimeout(copyTimer.current);
        copyTimer.current = window.setTimeout(() => setCopied(null), COPIED_MS);
      },
      (e) => console.error("recent_copy failed", e),
    );
  };

  const remember = async (item: RecentItem) => {
    if (!range || word.trim() === "" || pending) return;
    const request = { requestId: crypto.randomUUID(), word: word.trim(), spokenAs: selectedWords(item.text, range) };
    setPending(true);
    const text = await new Promise<string>((resolve) => {
      let stop: (() => void) | undefined;
      const timer = window.setTimeout(() => finish("Couldn't save. Try again."), REPLY_WAIT_MS);
      function finish(t: string) {
        window.clearTimeout(timer);
        stop?.();
        resolve(t);
      }
      listen("dictionary-remembered", (e) => {
        if (e.payload?.requestId !== request.requestId) return;
        if (!e.payload.ok) finish("Couldn't save. Try again.");
        else finish(e.payload.listening ? `Sorvane will listen for “${request.word}”` : `Sorvane will fix “${request.word}” during cleanup`);
      }).then(
        (un) => {
          stop = un;
          void emit("dictionary-remember", request);
        },
        () => finish("Couldn't save. Try again."),
      );
    });
    setPending(false);
    setFixing(null);
    setStatus({ id: item.id, text });
    window.setTimeout(() => setStatus((s) => (s?.id === item.id ? null : s)), STATUS_MS);
  };

  return (
    <div className="tray-sub">
      <div className="tray-sub__head">
        <button type="button" className="tray-back" onClick={onBack}>‹ Back</button>
        <strong>Recent dictations</strong>
      </div>
      {items.length === 0 ? (
        <p className="tray-empty">
          {retention === "off" ? "Recent dictations are off." : `Nothing yet. Dictations stay here for ${retention === "1h" ? "1 hour" : retention === "7d" ? "7 days" : "24 hours"}.`}
        </p>
      ) : (
        <ul className="tray-recent">
          {items.map((item) => {
            const words = item.text.trim().split(/\s+/u);
            return (
              <li key={item.id} className={item.pasted ? "" : "is-warning"}>
                {fixing === item.id ? (
                  <div className="tray-fix">
                    <div className="tray-fix__hint">Tap the word Sorvane got wrong</div>
                    <div className="tray-fix__words">
                      {words.map((w, i) => (
                        <button
                          key={i}
                          type="button"
                          className={range && i >= range.start && i <= range.end ? "is-selected" : ""}
                          onClick={() => {
                            const next = extendWordSelection(range, i);
                            setRange(next);
                            setWord(selectedWords(item.text, next));
                            window.setTimeout(() => field.current?.select());
                          }}
                        >
                          {w}
                        </button>
                      ))}
                    </div>
                    <input
                      ref={field}
                      aria-label="Correct spelling"
                      value={word}
                      onChange={(e) => setWord(e.target.value)}
                      onKeyDown={(e) => e.key === "Enter" && void remember(item)}
                    />
                    <div className="tray-fix__actions">
                      <button type="button" disabled={!range || word.trim() === "" || pending} onClick={() => void remember(item)}>Remember</button>
                      <button type="button" onClick={() => setFixing(null)}>Cancel</button>
                    </div>
                  </div>
                ) : (
                  <>
                    <div className="tray-recent__row" role="button" tabIndex={0} onClick={() => copy(item.id)}
                      onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && copy(item.id)}>
                      <span className="tray-recent__text">{item.text}</span>
                      <span className="tray-recent__meta">{status?.id === item.id ? status.text : recentItemSubtitle(item)}</span>
                    </div>
                    <div className="tray-recent__actions">
                      <button type="button" onClick={() => copy(item.id)}>{copied === item.id ? "Copied" : "Copy"}</button>
                      <button type="button" onClick={() => { setFixing(item.id); setRange(null); setWord(""); }}>Fix spelling</button>
                    </div>
                  </>
                )}
              </li>
            );
          })}
          <li className="tray-recent__clear">
            <button type="button" onClick={() => clearRecent().then(() => setItems([]), () => {})}>Clear recent</button>
          </li>
        </ul>
      )}
    </div>
  );
}

import { SpeedTestCard, type StoredResult } from "../speedtest/SpeedTestCard";
import { FinanceChartCard } from "./FinanceChartCard";
import { NoticeCard } from "./NoticeCard";
import type { Card } from "./read";
import { WeatherCard } from "./WeatherCard";
import "./cards.css";

export interface SpeedTestHooks {
  baseUrl: string | null;
  results: Map<string, StoredResult>;
  vpnActive(): Promise<boolean>;
  onResult(turnId: string, sentence: string): void;
  onIp(turnId: string, ip: string | null): void;
  phaseMs?: number;
}

export interface CardListProps {
  cards: Card[];
  measurementSystem: unknown;
  turnId: string;
  openUrl(url: string): void;
  speedTest: SpeedTestHooks;
}

/** The cards of one answer, in order, each keyed by its type and index. */
export function CardList({ cards, measurementSystem, turnId, openUrl, speedTest }: CardListProps) {
  if (cards.length === 0) return null;
  return (
    <div className="assistant-cards">
      {cards.map((card, i) => {
        const key = `${card.type}-${i}`;
        switch (card.type) {
          case "finance_chart":
            return <FinanceChartCard key={key} card={card} />;
          case "weather":
            return <WeatherCard key={key} card={card} measurementSystem={measurementSystem} openUrl={openUrl} />;
          case "notice":
            return <NoticeCard key={key} card={card} />;
          case "speed_test":
            return (
              <SpeedTestCard
                key={key}
                resultKey={`${turnId}-${key}`}
                baseUrl={speedTest.baseUrl}
                results={speedTest.results}
                vpnActive={speedTest.vpnActive}
                onResult={(sentence) => speedTest.onResult(turnId, sentence)}
                onIp={(ip) => speedTest.onIp(turnId, ip)}
                phaseMs={speedTest.phaseMs}
              />
            );
        }
      })}
    </div>
  );
}

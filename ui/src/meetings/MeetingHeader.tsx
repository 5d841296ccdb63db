// The head of the open meeting: date, title, facts (with the source link), tags and status.
import { Icon, TagField, type VocabularyTag } from "../kit";
import { TAG_PALETTE, paletteIdOfHex, type PaletteId } from "../notes/notes";
import { dateLine, importProgressLabel, meetingFacts, openableUrl, sourceLabel, type ImportProgress } from "./library";
import { TitleEditor } from "./TitleEditor";
import { wordCount } from "./meetingText";
import type { MeetingDetail } from "./types";

const PALETTE_HEXES = TAG_PALETTE.map((p) => p.hex);

export interface MeetingHeaderProps {
  meeting: MeetingDetail;
  /** The import's latest progress for this meeting, while it is being transcribed. */
  progress?: ImportProgress | null;
  vocabulary: VocabularyTag[];
  tagColor: (tag: string) => string;
  onTitle: (title: string) => void;
  onTags: (tags: string[]) => void;
  onTagColor: (tag: string, color: PaletteId) => void;
  onSuggestTag: (text: string) => Promise<string | null>;
  onOpenUrl: (url: string) => void;
}

function SourceFact({ meeting, onOpenUrl }: { meeting: MeetingDetail; onOpenUrl: (url: string) => void }) {
  const url = meeting.sourceUrl;
  if (!url) return null;
  const openable = openableUrl(url);
  const label = openable ? sourceLabel(openable) : "From the web";
  return (
    <li className="meetings-facts__source">
      {openable ? (
        <a
          href={openable}
          title={openable}
          onClick={(e) => {
            e.preventDefault();
            onOpenUrl(openable);
          }}
        >
          {label}
        </a>
      ) : (
        <span title={url}>{label}</span>
      )}
      {meeting.sourceChannel && <span> · {meeting.sourceChannel}</span>}
    </li>
  );
}

export function MeetingHeader({ meeting, progress = null, vocabulary, tagColor, onTitle, onTags, onTagColor, onSuggestTag, onOpenUrl }: MeetingHeaderProps) {
  const words = wordCount(meeting.turns);
  const local = (meeting.summaryEngine ?? meeting.engine) === "local";
  const unavailable = local ? "Fully Local meetings stay on this computer" : words === 0 ? "Available once there’s a transcript" : undefined;
  const suggestFrom = meeting.summary
    ? `${meeting.summary.title}\n${meeting.summary.overview}`
    : meeting.turns.map((t) => t.text ?? "").join(" ");
  const showStatus = meeting.statusMessage && meeting.status !== "transcribing";
  return (
    <header className="meetings-head">
      <p className="meetings-head__date">{dateLine(meeting.createdAtMs)}</p>
      <TitleEditor title={meeting.title} onCommit={onTitle} />
      <ul className="meetings-facts" aria-label="About this meeting">
        {meetingFacts(meeting).map((fact) => (
          <li key={fact}>{fact}</li>
        ))}
        <SourceFact meeting={meeting} onOpenUrl={onOpenUrl} />
      </ul>
      <div className="meetings-head__tags">
        <TagField
          tags={meeting.tags}
          vocabulary={vocabulary}
          palette={PALETTE_HEXES}
          colorOf={tagColor}
          onChange={onTags}
          onColor={(name, hex) => {
            const id = paletteIdOfHex(hex);
            if (id) onTagColor(name, id);
          }}
          autoPick={() => onSuggestTag(suggestFrom)}
          autoPickUnavailable={unavailable}
        />
      </div>
      {meeting.status === "transcribing" && (
        <p className="meetings-status is-transcribing" role="status" data-import-progress="">
          <Icon name="waveform" size={14} />
          {importProgressLabel(progress)}
        </p>
      )}
      {showStatus && (
        <p className={`meetings-status is-${meeting.status}`} role="status">
          <Icon name="info" size={14} />
          {meeting.statusMessage}
        </p>
      )}
    </header>
  );
}

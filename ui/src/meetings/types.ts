// The meetings as the core hands them to the page: a list row and an opened meeting.
import type { CommandAnswer } from "../bridge";

export type MeetingRow = CommandAnswer<"meetings_list">[number];
export type MeetingDetail = CommandAnswer<"meeting_get">;
export type MeetingSpeaker = MeetingDetail["speakers"][number];
export type MeetingTurn = MeetingDetail["turns"][number];
export type MeetingSummary = NonNullable<MeetingDetail["summary"]>;
export type SpeakerGuess = MeetingSummary["speakerGuesses"][number];

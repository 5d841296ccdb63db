// What the open meeting's views share: the meeting, its speakers' colours and the citation action.
import { createContext, useContext } from "react";
import type { MeetingDetail } from "./types";

export interface MeetingContextValue {
  meeting: MeetingDetail;
  colorOf: (speakerId: string) => string;
  /** Goes to a turn: plays from it when the audio can play, else shows and flashes it. */
  cite: (turnIndex: number) => void;
}

export const MeetingContext = createContext<MeetingContextValue | null>(null);

export function useMeetingContext(): MeetingContextValue {
  const value = useContext(MeetingContext);
  if (!value) throw new Error("a meeting view needs the open meeting");
  return value;
}

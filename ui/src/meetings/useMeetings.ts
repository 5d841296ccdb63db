// What the main window hands to its Meetings page: the meeting mode and the screen-hints switch
// (through the window's settings writer), the on-device engine's status, the tags shared with
// the notes, the meeting to bring forward, and the actions behind them. It lives in the frame,
// beside the notes state, so the page itself only draws.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { isRecord } from "../bridge/protocol";
import type { OfflineStatus } from "../offline/status";
import { windowState } from "../pages/windowState";
import type { NotesState } from "../notes/useNotes";
import { suggestedTag, type NoteTitleGenerator } from "../notes/noteTitle";
import type { PaletteId } from "../notes/notes";
import type { MainSettings } from "../settings/mainSettings";
import { resolveMeetingMode, type MeetingMode } from "../store/rules";
import type { EventName, Listener } from "../bridge/events";

/** The longest part of a meeting's text the tag suggestion sends. */
export const SUGGEST_TAG_MAX_CHARS = 6000;

export type TagCount = { name: string; count: number };
/** A request to bring one meeting forward; every request is a new object, also for the same id. */
export type MeetingFocus = { id: string };

export interface MeetingsPageState {
  signedIn: boolean;
  mode: MeetingMode;
  /** The on-device engine's status as the window keeps it. */
  offline: OfflineStatus;
  tagVocabulary: TagCount[];
  focusMeeting: MeetingFocus | null;
  screenHints: boolean;
  onMode: (mode: MeetingMode) => Promise<void>;
  onOpenZoviririz: () => void;
  tagColor: (tag: string) => { id: PaletteId; hex: string };
  onTagColor: (tag: string, color: PaletteId) => Promise<void>;
  onTagsInUse: (tags: TagCount[]) => void;
  onSuggestTag: (text: string) => Promise<string | null>;
  onScreenHints: (enabled: boolean) => Promise<void>;
  /** Home's way to open a meeting: the page is shown and the meeting brought forward, as on "open-meeting". */
  openMeeting: (id: string) => void;
}

type MeetingSettingKey = "meetingMode" | "meetingScreenHints";

export interface MeetingsDeps {
  signedIn: boolean;
  /** The window's settings; null while they load. */
  settings: Pick<MainSettings, MeetingSettingKey> | null;
  /** The window's settings writer, which stores each key by its own rule. */
  write: <K extends MeetingSettingKey>(key: K, value: MainSettings[K]) => Promise<boolean>;
  offline: OfflineStatus;
  tags: Pick<NotesState, "tagVocabulary" | "tagColor" | "onTagColor" | "onMeetingTags">;
  generateTitle: NoteTitleGenerator;
  showPage: (page: "meetings" | "offline") => void;
  listen: (event: EventName, handler: Listener<unknown>) => () => void;
}

/** The meeting an "open-meeting" payload names, as a fresh request; null when it names none. */
export function focusRequest(payload: unknown): MeetingFocus | null {
  return isRecord(payload) && typeof payload.id === "string" && payload.id !== "" ? { id: payload.id } : null;
}

const sameTags = (a: readonly TagCount[], b: readonly TagCount[]) =>
  a.length === b.length && a.every((t, i) => t.name === b[i]!.name && t.count === b[i]!.count);

export function useMeetings(deps: MeetingsDeps): MeetingsPageState {
  const [focusMeeting, setFocus] = useState<MeetingFocus | null>(null);
  const d = useRef(deps);
  d.current = deps;
  const reported = useRef<TagCount[]>([]);

  useEffect(
    () =>
      d.current.listen("open-meeting", (event) => {
        const focus = focusRequest(event.payload);
        if (focus) setFocus(focus);
        d.current.showPage("meetings");
      }),
    [],
  );

  const onMode = useCallback(async (mode: MeetingMode) => void (await d.current.write("meetingMode", mode)), []);
  const onScreenHints = useCallback(async (enabled: boolean) => void (await d.current.write("meetingScreenHints", enabled)), []);
  const onOpenZoviririz = useCallback(() => d.current.showPage("offline"), []);
  const openMeeting = useCallback((id: string) => {
    setFocus({ id });
    d.current.showPage("meetings");
  }, []);
  // The page reports after each load of its list; only a change reaches the shared vocabulary.
  const onTagsInUse = useCallback((tags: TagCount[]) => {
    if (sameTags(reported.current, tags)) return;
    reported.current = tags.map((t) => ({ name: t.name, count: t.count }));
    d.current.tags.onMeetingTags(reported.current);
  }, []);
  const vocabulary = deps.tags.tagVocabulary;
  const vocabularyNow = useRef(vocabulary);
  vocabularyNow.current = vocabulary;
  const onSuggestTag = useCallback(
    (text: string) =>
      suggestedTag(
        text.slice(0, SUGGEST_TAG_MAX_CHARS),
        vocabularyNow.current.map((t) => t.name),
        d.current.generateTitle,
      ),
    [],
  );

  const { signedIn, settings, offline } = deps;
  const { tagColor, onTagColor } = deps.tags;
  return useMemo(
    () => ({
      signedIn,
      mode: settings?.meetingMode ?? resolveMeetingMode(undefined, undefined),
      offline,
      tagVocabulary: vocabulary,
      focusMeeting,
      screenHints: settings?.meetingScreenHints ?? false,
      onMode,
      onOpenZoviririz,
      tagColor,
      onTagColor,
      onTagsInUse,
      onSuggestTag,
      onScreenHints,
      openMeeting,
    }),
    [signedIn, settings?.meetingMode, settings?.meetingScreenHints, offline, vocabulary, focusMeeting, tagColor, onTagColor,
      onMode, onOpenZoviririz, onTagsInUse, onSuggestTag, onScreenHints, openMeeting],
  );
}

/** The window's meetings state, which the frame keeps above the page switch. */
export const [MeetingsProvider, useMeetingsPage] = windowState<MeetingsPageState>("The Meetings page");

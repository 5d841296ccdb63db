// The player's state, owned by the page: the audio element, its time and whether it plays, the
// levels of the open meeting's recording, and the listening range of "Hear their voice".
import { useCallback, useEffect, useRef, useState } from "react";
import type { MeetingsPort } from "./port";
import type { MeetingDetail } from "./types";

export interface ListeningRange {
  speakerId: string;
  start: number;
  end: number;
}

export interface Playback {
  audio: React.RefObject<HTMLAudioElement | null>;
  source: string | null;
  time: number;
  playing: boolean;
  levels: number[] | null;
  listening: ListeningRange | null;
  playFrom: (seconds: number) => void;
  seek: (seconds: number) => void;
  toggle: () => void;
  listen: (range: ListeningRange) => void;
  stopListening: () => void;
  /** The audio element's events. */
  handlers: {
    onTimeUpdate: () => void;
    onPlay: () => void;
    onPause: () => void;
    onLoadedMetadata: () => void;
  };
}

export function usePlayback(port: MeetingsPort, detail: MeetingDetail | null, playable: boolean): Playback {
  const audio = useRef<HTMLAudioElement | null>(null);
  const [time, setTime] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [levels, setLevels] = useState<number[] | null>(null);
  const [listening, setListening] = useState<ListeningRange | null>(null);
  const listeningNow = useRef<ListeningRange | null>(null);
  listeningNow.current = listening;
  const id = detail?.id ?? null;
  const source = playable && detail?.audioPath ? port.audioUrl(detail.audioPath) : null;

  // A new meeting starts at 0 with nothing to hear.
  useEffect(() => {
    setTime(0);
    setListening(null);
  }, [id]);

  // A new source for the same meeting (the recording was compressed meanwhile): same place, same state.
  const resume = useRef<{ id: string | null; time: number; playing: boolean } | null>(null);
  const shown = useRef<{ id: string | null; source: string | null }>({ id: null, source: null });
  // What the player showed before this render's change: the element itself has already moved on.
  const was = useRef({ time: 0, playing: false });
  was.current = { time, playing };
  useEffect(() => {
    const before = shown.current;
    resume.current =
      before.id === id && before.source && source && before.source !== source
        ? { id, time: was.current.time, playing: was.current.playing }
        : null;
    shown.current = { id, source };
    // A new element plays the new source; nothing plays until it is asked to (or resumes).
    setPlaying(false);
    setListening(null);
  }, [id, source]);

  useEffect(() => {
    setLevels(null);
    if (!id || !source) return;
    let current = true;
    void port.waveform(id).then((next) => current && setLevels(next), () => {});
    return () => void (current = false);
  }, [port, id, source]);

  const seek = useCallback((seconds: number) => {
    const el = audio.current;
    if (!el) return;
    el.currentTime = Math.max(0, seconds);
    setTime(el.currentTime);
  }, []);
  const playFrom = useCallback(
    (seconds: number) => {
      seek(seconds);
      void audio.current?.play().catch(() => {});
    },
    [seek],
  );
  const toggle = useCallback(() => {
    const el = audio.current;
    if (!el) return;
    if (el.paused) void el.play().catch(() => {});
    else el.pause();
  }, []);
  const listen = useCallback(
    (range: ListeningRange) => {
      setListening(range);
      playFrom(range.start);
    },
    [playFrom],
  );
  const stopListening = useCallback(() => {
    if (listeningNow.current) audio.current?.pause();
    setListening(null);
  }, []);

  const handlers = {
    onTimeUpdate: () => {
      const el = audio.current;
      if (!el) return;
      setTime(el.currentTime);
      const range = listeningNow.current;
      if (range && el.currentTime >= range.end) {
        el.pause();
        setListening(null);
      }
    },
    onPlay: () => setPlaying(true),
    onPause: () => {
      setPlaying(false);
      setListening(null);
    },
    onLoadedMetadata: () => {
      const back = resume.current;
      const el = audio.current;
      resume.current = null;
      if (!back || !el || back.id !== id) return;
      el.currentTime = back.time;
      if (back.playing) void el.play().catch(() => {});
    },
  };

  // The time moves on every display frame while playing, for the meter and the listening range.
  useEffect(() => {
    if (!playing) return;
    let frame = 0;
    const step = () => {
      handlers.onTimeUpdate();
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [playing]);

  return { audio, source, time, playing, levels, listening, playFrom, seek, toggle, listen, stopListening, handlers };
}

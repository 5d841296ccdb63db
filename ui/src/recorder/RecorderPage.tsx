// The recorder window: the user's remote control while a meeting records. Docked, it is a black
// strip around the top of the screen that opens on hover and pops out when pulled down; floating,
// it is a card (or a slim bar when collapsed) with the clock, the level meter, the latest caption,
// the people who spoke and the pause and end buttons. Everything it shows comes from the core's
// "meeting-recorder" frames, its placement events and the live people list.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { isRecord } from "../bridge/protocol";
import { Icon, LogoMark } from "../kit";
import { topOverlayWords } from "../platform/desktopWords";
import { usePlatformInfo } from "../platform/usePlatformInfo";
import { isDragExempt, startWindowDrag } from "../platform/windowDrag";
import { bridgeRecorderPort, type RecorderPort } from "./port";
import {
  ACCENT,
  EMPTY_HISTORY,
  EMPTY_SNAPSHOT,
  INITIAL_LAYOUT,
  PULL_TO_POP,
  YOU_COLOR,
  advanceMeter,
  avatarLetter,
  captionAge,
  agoLabel,
  elapsedLabel,
  meterBars,
  notchNeckPath,
  peopleCount,
  peopleLabel,
  personColor,
  personKey,
  readLayout,
  readSnapshot,
  springBack,
  windowWidth,
  type LiveCaption,
  type LivePerson,
  type LiveSnapshot,
  type MeterHistory,
} from "./recorderRules";
import "./recorder.css";

const PEOPLE_REFRESH_MS = 4000;
const HOVER_CLOSE_MS = 600;
const ENTER_MS = 320;
const SPRING_MS = 280;
const NAME_MAX = 60;
const SPEAKING_WINDOW_S = 6;

interface Frame {
  meetingId: string;
  elapsedSeconds: number;
  micLevel: number;
  systemLevel: number;
  paused: boolean;
  microphone: boolean;
}

function readFrame(v: unknown): Frame | null {
  if (!isRecord(v) || typeof v.meetingId !== "string") return null;
  const n = (x: unknown) => (typeof x === "number" && Number.isFinite(x) ? x : 0);
  return {
    meetingId: v.meetingId,
    elapsedSeconds: n(v.elapsedSeconds),
    micLevel: n(v.micLevel),
    systemLevel: n(v.systemLevel),
    paused: v.paused === true,
    microphone: v.microphone !== false,
  };
}

type Editing = { key: string; value: string };
type Pull = { from: number; by: number };

export function RecorderPage({ port = bridgeRecorderPort }: { port?: RecorderPort }) {
  // The desktop's words (the dock button's) follow the core's platform record once it is read.
  usePlatformInfo();
  const [frame, setFrame] = useState<Frame | null>(null);
  const [history, setHistory] = useState<MeterHistory>(EMPTY_HISTORY);
  const [layout, setLayout] = useState(INITIAL_LAYOUT);
  const [armed, setArmed] = useState(false);
  const [hover, setHover] = useState(false);
  const [snapshot, setSnapshot] = useState<LiveSnapshot>(EMPTY_SNAPSHOT);
  const [open, setOpen] = useState(false);
  const [collapsed, setCollapsed] = useState(false);
  const [peopleOpen, setPeopleOpen] = useState(false);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [pull, setPull] = useState<Pull | null>(null);
  const [entering, setEntering] = useState(false);
  const [popoverHeight, setPopoverHeight] = useState(0);
  const root = useRef<HTMLDivElement>(null);
  const p = useRef(port);
  p.current = port;

  const meetingId = frame?.meetingId ?? null;
  const elapsed = frame?.elapsedSeconds ?? 0;
  const paused = frame?.paused ?? false;
  const microphone = frame?.microphone ?? true;

  // The window is transparent around the page, which sits at its top, centred.
  useLayoutEffect(() => {
    const html = document.documentElement;
    const previous = [html.style.background, document.body.style.background, document.body.style.margin, document.body.style.overflow];
    html.style.background = "transparent";
    document.body.style.background = "transparent";
    document.body.style.margin = "0";
    document.body.style.overflow = "hidden";
    return () => {
      [html.style.background, document.body.style.background, document.body.style.margin, document.body.style.overflow] = previous;
    };
  }, []);

  useEffect(() => {
    const port = p.current;
    let live = true;
    const stops = [
      port.on("meeting-recorder", (payload) => {
        const next = readFrame(payload);
        if (!next) return;
        setFrame(next);
        setHistory((h) => advanceMeter(h, next));
      }),
      port.on("meeting-recorder-layout", (payload) => {
        const next = readLayout(payload);
        if (next) setLayout(next);
      }),
      port.on("meeting-recorder-armed", (payload) => setArmed(payload === true)),
      port.on("meeting-recorder-hover", (payload) => setHover(payload === true)),
    ];
    void port
      .layout()
      .then((reply) => {
        const next = readLayout(reply);
        if (live && next) setLayout(next);
      })
      .catch(() => {});
    return () => {
      live = false;
      stops.forEach((stop) => stop());
    };
  }, []);

  // The people: at once for a new meeting, on each change of it, and every four seconds.
  const refreshPeople = useCallback(() => {
    void p.current
      .livePeople()
      .then((reply) => reply !== null && reply !== undefined && setSnapshot(readSnapshot(reply)))
      .catch(() => {});
  }, []);
  useEffect(() => {
    if (!meetingId) return;
    refreshPeople();
    const timer = setInterval(refreshPeople, PEOPLE_REFRESH_MS);
    const stop = p.current.on("meeting-updated", (payload) => {
      if (isRecord(payload) && payload.id === meetingId) refreshPeople();
    });
    return () => {
      clearInterval(timer);
      stop();
    };
  }, [meetingId, refreshPeople]);

  // Docking either way starts the view afresh; a strip that just docked grows in.
  const docked = layout.docked;
  const firstDock = useRef(true);
  useEffect(() => {
    if (firstDock.current) {
      firstDock.current = false;
      if (!docked) return;
    }
    setHover(false);
    setArmed(false);
    setPull(null);
    setPeopleOpen(false);
    setEditing(null);
    setCollapsed(false);
    setOpen(false);
    if (!docked) return setEntering(false);
    setEntering(true);
    const timer = setTimeout(() => setEntering(false), ENTER_MS);
    return () => clearTimeout(timer);
  }, [docked]);

  // Hover opens the strip; leaving closes it a moment later, unless a name is being typed.
  const typing = editing !== null;
  useEffect(() => {
    if (!docked) return;
    if (hover) return setOpen(true);
    if (typing) return;
    const timer = setTimeout(() => {
      setOpen(false);
      setPeopleOpen(false);
    }, HOVER_CLOSE_MS);
    return () => clearTimeout(timer);
  }, [hover, typing, docked]);

  // The window follows the page's size.
  const width = windowWidth(layout, open);
  const report = useCallback(() => {
    const height = Math.ceil(root.current?.getBoundingClientRect().height ?? 0);
    if (height > 0) p.current.resize(width, height);
  }, [width]);
  useLayoutEffect(() => report(), [report, docked, collapsed]);
  useEffect(() => {
    const el = root.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => report());
    observer.observe(el);
    return () => observer.disconnect();
  }, [report]);

  // Naming a person.
  const startEditing = (person: LivePerson) => setEditing({ key: personKey(person), value: person.kind === "named" ? (person.name ?? "") : "" });
  // Enter and the field's blur may both commit; the first one takes the text.
  const typed = useRef<Editing | null>(null);
  typed.current = editing;
  const commit = () => {
    const current = typed.current;
    typed.current = null;
    setEditing(null);
    if (!current) return;
    const name = current.value.trim();
    const person = snapshot.people.find((x) => personKey(x) === current.key);
    if (!name || !meetingId || !person) return;
    let done: Promise<void>;
    if (person.kind === "others") done = p.current.nameLatestOthers(name);
    else if (person.speakerId !== null) done = p.current.setSpeakerName(meetingId, person.speakerId, name);
    else return;
    void done.catch(() => {}).then(refreshPeople);
  };
  const togglePeople = () => {
    setEditing(null);
    setPeopleOpen((v) => !v);
  };

  const openMeeting = () => {
    if (meetingId) void p.current.openMeeting(meetingId).catch(() => {});
  };

  const controls = (
    <PauseEnd paused={paused} onPause={() => p.current.pause(!paused)} onEnd={() => p.current.stop()} />
  );
  const pill = <PeoplePill people={snapshot.people} open={peopleOpen} onToggle={togglePeople} />;
  const list = peopleOpen && (
    <PeopleList
      people={snapshot.people}
      elapsed={elapsed}
      paused={paused}
      microphone={microphone}
      editing={editing}
      onEdit={startEditing}
      onChange={(value) => setEditing((e) => e && { ...e, value })}
      onCommit={commit}
      onCancel={() => setEditing(null)}
      onHeight={setPopoverHeight}
    />
  );

  let view: ReactNode;
  if (docked) {
    view = (
      <DockedStrip
        layout={layout}
        open={open}
        entering={entering}
        pull={pull}
        setPull={setPull}
        onPopOut={(x, y) => p.current.popOut(x, y)}
        history={history}
        paused={paused}
        elapsed={elapsed}
        caption={<CaptionLine caption={snapshot.caption} people={snapshot.people} paused={paused} microphone={microphone} elapsed={elapsed} oneLine />}
        footer={
          <>
            {pill}
            <button type="button" className="rec-round" aria-label="Pop out" title="Pop out" onClick={() => p.current.dock(false)}>
              <Glyph name="popOut" />
            </button>
            <span className="rec-spacer" />
            {controls}
          </>
        }
        list={list}
      />
    );
  } else if (collapsed) {
    view = (
      <SlimBar
        armed={armed}
        paused={paused}
        elapsed={elapsed}
        caption={snapshot.caption}
        history={history}
        onExpand={() => setCollapsed(false)}
        onMain={() => (paused ? p.current.pause(false) : p.current.stop())}
      />
    );
  } else {
    view = (
      <Card
        armed={armed}
        paused={paused}
        microphone={microphone}
        elapsed={elapsed}
        history={history}
        canDock={layout.canDock}
        peopleOpen={peopleOpen}
        minHeight={peopleOpen ? popoverHeight + 72 : 0}
        onDock={() => p.current.dock(true)}
        onCollapse={() => {
          setPeopleOpen(false);
          setEditing(null);
          setCollapsed(true);
        }}
        onOpenMeeting={openMeeting}
        onClosePeople={() => {
          setPeopleOpen(false);
          setEditing(null);
        }}
        caption={<CaptionLine caption={snapshot.caption} people={snapshot.people} paused={paused} microphone={microphone} elapsed={elapsed} />}
        pill={pill}
        controls={controls}
        list={list}
      />
    );
  }

  return (
    <div
      ref={root}
      data-window-view="recorder"
      className="rec-root"
      style={{ width, paddingBottom: docked && pull ? PULL_TO_POP - pull.by : 0 }}
    >
      {view}
    </div>
  );
}

const GLYPHS = {
  popOut: "M8 16 16 8M10 8h6v6",
  expand: "M7 14.5 12 9.5l5 5",
  collapse: "M7 9.5 12 14.5l5-5",
  dock: "M4 6h16M9 6v2.5a3 3 0 0 0 6 0V6",
  pause: "M9 6.5v11M15 6.5v11",
  resume: "M12 4.5a2.5 2.5 0 0 0-2.5 2.5v5a2.5 2.5 0 0 0 5 0V7A2.5 2.5 0 0 0 12 4.5ZM6.5 11.5a5.5 5.5 0 0 0 11 0M12 17v2.5",
} as const;

/** The recorder's own small button drawings (16 px, stroke 1.8). */
function Glyph({ name }: { name: keyof typeof GLYPHS }) {
  return (
    <svg width={16} height={16} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.8} strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d={GLYPHS[name]} />
    </svg>
  );
}

/** The dock button's words: the notch on a Mac, the top of the screen elsewhere. */
const dockLabel = () => (topOverlayWords().position === "Notch" ? "Dock in the notch" : "Dock at the top of the screen");

/** A bar's height: its share of the half-height, never below a sliver. */
const barHeight = (v: number, half: number) => Math.max(1.2, v * half);

// Each bar is drawn at full height and scaled, so its growth is a transform the 0.16 s transition animates.
function LevelMeter({ history, bars, half, dim }: { history: MeterHistory; bars: number; half: number; dim?: boolean }) {
  const mine = meterBars(history.mine, history.peakMine, bars);
  const theirs = meterBars(history.theirs, history.peakTheirs, bars);
  const width = bars * 4.5 - 2;
  return (
    <svg className="rec-meter" width={width} height={2 * half + 2} viewBox={`0 0 ${width} ${2 * half + 2}`} style={{ opacity: dim ? 0.32 : 1 }} aria-hidden="true">
      {mine.map((v, i) => (
        <rect key={`m${i}`} className="rec-meter__bar is-mine" x={i * 4.5} y={0} width={2.5} height={half} rx={1.25} fill={ACCENT} style={{ transform: `scaleY(${barHeight(v, half) / half})` }} />
      ))}
      {theirs.map((v, i) => (
        <rect
          key={`t${i}`}
          className="rec-meter__bar is-theirs"
          x={i * 4.5}
          y={half + 2}
          width={2.5}
          height={half}
          rx={1.25}
          fill="rgba(255,255,255,0.55)"
          style={{ transform: `scaleY(${barHeight(v, half) / half})` }}
        />
      ))}
    </svg>
  );
}

function PausedDots() {
  return (
    <span className="rec-dots" aria-label="Paused" role="img">
      {[0, 1, 2, 3, 4, 5].map((i) => (
        <span key={i} />
      ))}
    </span>
  );
}

function PauseEnd({ paused, onPause, onEnd }: { paused: boolean; onPause: () => void; onEnd: () => void }) {
  const end = (main: boolean) => (
    <button type="button" className={`rec-button${main ? " is-end" : ""}`} title="End the meeting" onClick={onEnd}>
      End
    </button>
  );
  return paused ? (
    <span className="rec-controls">
      {end(false)}
      <button type="button" className="rec-button is-main" onClick={onPause}>
        <Glyph name="resume" />
        Resume
      </button>
    </span>
  ) : (
    <span className="rec-controls">
      <button type="button" className="rec-button" onClick={onPause}>
        <Glyph name="pause" />
        Pause
      </button>
      {end(true)}
    </span>
  );
}

function Avatar({ person, size = 22 }: { person: LivePerson; size?: number }) {
  const color = personColor(person);
  return (
    <span
      className={`rec-avatar${color ? "" : " is-outlined"}`}
      style={{ width: size, height: size, background: color ?? undefined, fontSize: size * 0.5 }}
      aria-hidden="true"
    >
      {avatarLetter(person)}
    </span>
  );
}

function PeoplePill({ people, open, onToggle }: { people: LivePerson[]; open: boolean; onToggle: () => void }) {
  const shown = people.filter((x) => x.kind !== "others").slice(0, 3);
  return (
    <button type="button" className={`rec-pill${open ? " is-open" : ""}`} title="People in this meeting" aria-expanded={open} data-people-button onClick={onToggle}>
      {shown.length > 0 && (
        <span className="rec-pill__faces">
          {shown.map((x) => (
            <Avatar key={personKey(x)} person={x} size={18} />
          ))}
        </span>
      )}
      {peopleLabel(peopleCount(people))}
    </button>
  );
}

function personName(x: LivePerson) {
  return x.kind === "you" ? "You" : x.kind === "others" ? "Not named yet" : (x.name ?? "");
}

function PeopleList(props: {
  people: LivePerson[];
  elapsed: number;
  paused: boolean;
  microphone: boolean;
  editing: Editing | null;
  onEdit: (person: LivePerson) => void;
  onChange: (value: string) => void;
  onCommit: () => void;
  onCancel: () => void;
  onHeight: (height: number) => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const { onHeight } = props;
  useLayoutEffect(() => {
    onHeight(box.current?.scrollHeight ?? 0);
  });
  return (
    <div ref={box} className="rec-people" role="list" aria-label="People">
      {props.people.length === 0 && <p className="rec-people__empty">Nobody has spoken yet.</p>}
      {props.people.map((x) => {
        const key = personKey(x);
        const speaking = x.lastSpoke !== null && props.elapsed - x.lastSpoke < SPEAKING_WINDOW_S && !props.paused;
        const note = speaking
          ? null
          : x.kind === "you"
            ? props.microphone
              ? "Microphone"
              : null
            : x.kind === "seen"
              ? "On screen"
              : x.lastSpoke !== null
                ? `Spoke ${agoLabel(props.elapsed - x.lastSpoke)}`
                : null;
        const typing = props.editing?.key === key;
        return (
          <div key={key} className="rec-person" role="listitem">
            <Avatar person={x} />
            {typing ? (
              <input
                className="rec-person__field"
                aria-label="Name"
                placeholder={x.kind === "others" ? "Who spoke just now?" : "Name"}
                maxLength={NAME_MAX}
                autoFocus
                value={props.editing!.value}
                onChange={(e) => props.onChange(e.target.value)}
                onBlur={props.onCommit}
                onKeyDown={(e) => {
                  if (e.key === "Enter") props.onCommit();
                  else if (e.key === "Escape") {
                    e.stopPropagation();
                    props.onCancel();
                  }
                }}
              />
            ) : (
              <span className="rec-person__text">
                <span className={`rec-person__name${x.kind === "others" ? " is-unnamed" : ""}`}>{personName(x)}</span>
                {speaking ? (
                  <span className="rec-person__note is-speaking">
                    <span className="rec-speaking" aria-hidden="true">
                      <span />
                      <span />
                      <span />
                    </span>
                    Speaking now
                  </span>
                ) : (
                  note && <span className="rec-person__note">{note}</span>
                )}
              </span>
            )}
            {!typing && x.kind === "others" && (
              <button type="button" className="rec-person__name-button" title="Name who spoke" onClick={() => props.onEdit(x)}>
                Name
              </button>
            )}
            {!typing && x.kind === "named" && (
              <button type="button" className="rec-person__rename" aria-label={`Rename ${x.name ?? ""}`} title="Correct this name" onClick={() => props.onEdit(x)}>
                <Icon name="pencil" size={12} />
              </button>
            )}
          </div>
        );
      })}
    </div>
  );
}

function CaptionLine(props: { caption: LiveCaption | null; people: LivePerson[]; paused: boolean; microphone: boolean; elapsed: number; oneLine?: boolean }) {
  const { caption, oneLine } = props;
  let who: string | null;
  let text: string;
  let dot: string | null = null;
  let age: string | null = null;
  if (props.paused) {
    who = "Paused";
    text = "Nothing is being captured";
  } else if (caption) {
    who = caption.kind === "you" ? "You" : caption.kind === "named" ? caption.name : props.microphone ? "Others" : null;
    const listed = props.people.find((x) => x.speakerId === caption.speakerId);
    dot = listed ? personColor(listed) : caption.kind === "you" ? YOU_COLOR : null;
    age = oneLine ? null : captionAge(props.elapsed - caption.end);
    text = caption.text;
  } else {
    who = "Listening";
    text = "The last thing said will show here.";
  }
  return (
    <div className={`rec-caption${oneLine ? " is-one-line" : ""}`} aria-live="polite">
      <div className="rec-caption__who">
        {dot && <span className="rec-caption__dot" style={{ background: dot }} />}
        {who && <span className="rec-caption__name">{who}</span>}
        {age && <span className="rec-caption__age">{age}</span>}
      </div>
      <p className="rec-caption__text">{text}</p>
    </div>
  );
}

function NotchNeck({ width, height, progress, open }: { width: number; height: number; progress: number; open: boolean }) {
  if (height <= 0) return null;
  return (
    <svg className="rec-neck" width={width} height={height + 1} viewBox={`0 -1 ${width} ${height + 2}`} aria-hidden="true">
      <path d={notchNeckPath(width, height, progress, open)} fill="#000" />
    </svg>
  );
}

function DockedStrip(props: {
  layout: { notchWidth: number; barHeight: number };
  open: boolean;
  entering: boolean;
  pull: Pull | null;
  setPull: (update: Pull | null | ((p: Pull | null) => Pull | null)) => void;
  onPopOut: (screenX: number, screenY: number) => void;
  history: MeterHistory;
  paused: boolean;
  elapsed: number;
  caption: ReactNode;
  footer: ReactNode;
  list: ReactNode;
}) {
  const { layout, open, pull, setPull } = props;
  const rowHeight = layout.barHeight || 32;
  const notch = layout.notchWidth > 0;
  const strip = useRef<HTMLDivElement>(null);
  const springing = useRef(false);
  const progress = pull ? pull.by / PULL_TO_POP : 0;
  const spring = useRef<number | null>(null);
  useEffect(() => () => void (spring.current !== null && cancelAnimationFrame(spring.current)), []);

  const onDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || isDragExempt(e.target) || springing.current) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setPull({ from: e.screenY, by: 0 });
  };
  const onMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (!pull || springing.current) return;
    const by = Math.max(0, e.screenY - pull.from);
    if (by >= PULL_TO_POP) {
      setPull(null);
      props.onPopOut(e.screenX, e.screenY);
    } else setPull({ ...pull, by });
  };
  const onRelease = () => {
    if (!pull || springing.current) return;
    springing.current = true;
    const from = pull.by;
    const began = performance.now();
    const step = (now: number) => {
      const t = (now - began) / SPRING_MS;
      if (t >= 1) {
        springing.current = false;
        spring.current = null;
        setPull(null);
        return;
      }
      setPull((p) => p && { ...p, by: springBack(from, t) });
      spring.current = requestAnimationFrame(step);
    };
    spring.current = requestAnimationFrame(step);
  };

  const lower = pull ? Math.round(16 * progress) : open ? 22 : 14;
  return (
    <div className={`rec-dock${open ? " is-open" : ""}${props.entering ? " is-entering" : ""}`}>
      <div
        ref={strip}
        className="rec-strip"
        style={{ borderBottomLeftRadius: lower, borderBottomRightRadius: lower }}
        onPointerDown={onDown}
        onPointerMove={onMove}
        onPointerUp={onRelease}
        onPointerCancel={onRelease}
        data-pull={pull ? Math.round(pull.by) : undefined}
      >
        <div className={`rec-strip__row${notch ? "" : " is-centred"}`} style={{ height: rowHeight }}>
          <span className="rec-strip__side">
            <LogoMark size={14} className="rec-mark" />
            {props.paused ? <PausedDots /> : <LevelMeter history={props.history} bars={8} half={12} />}
          </span>
          {notch && <span style={{ width: layout.notchWidth, flex: "none" }} />}
          <span className={`rec-strip__clock${props.paused ? " is-dim" : ""}`}>{elapsedLabel(props.elapsed)}</span>
        </div>
        {open && (
          <div
            className="rec-strip__body"
            style={
              pull
                ? {
                    borderRadius: `${Math.round(18 * progress)}px ${Math.round(18 * progress)}px 22px 22px`,
                    transform: `scale(${1 - 0.06 * progress})`,
                  }
                : undefined
            }
          >
            {props.caption}
            <div className="rec-strip__footer">{props.footer}</div>
            {props.list}
          </div>
        )}
      </div>
      {pull && <NotchNeck width={strip.current?.offsetWidth ?? 0} height={pull.by} progress={progress} open={open} />}
    </div>
  );
}

function SlimBar(props: {
  armed: boolean;
  paused: boolean;
  elapsed: number;
  caption: LiveCaption | null;
  history: MeterHistory;
  onExpand: () => void;
  onMain: () => void;
}) {
  const { caption } = props;
  const first = props.armed
    ? "Release to dock"
    : props.paused
      ? `Paused at ${elapsedLabel(props.elapsed)}`
      : elapsedLabel(props.elapsed) + (caption?.kind === "you" ? " · You" : caption?.kind === "named" && caption.name ? ` · ${caption.name}` : "");
  const second = props.paused ? "Nothing is being captured" : (caption?.text ?? "Listening");
  return (
    <div className="rec-slim" onMouseDown={(e) => startWindowDrag(e)}>
      {props.paused ? <PausedDots /> : <LevelMeter history={props.history} bars={8} half={12} />}
      <span className="rec-slim__text">
        <span className={`rec-slim__first${props.armed ? " is-armed" : ""}`}>{first}</span>
        <span className="rec-slim__second">{second}</span>
      </span>
      <button type="button" className="rec-round" aria-label="Expand" title="Expand" onClick={props.onExpand}>
        <Glyph name="expand" />
      </button>
      {props.paused ? (
        <button type="button" className="rec-button is-main" onClick={props.onMain}>
          Resume
        </button>
      ) : (
        <button type="button" className="rec-button is-end" title="End the meeting" onClick={props.onMain}>
          End
        </button>
      )}
    </div>
  );
}

function Card(props: {
  armed: boolean;
  paused: boolean;
  microphone: boolean;
  elapsed: number;
  history: MeterHistory;
  canDock: boolean;
  peopleOpen: boolean;
  minHeight: number;
  onDock: () => void;
  onCollapse: () => void;
  onOpenMeeting: () => void;
  onClosePeople: () => void;
  caption: ReactNode;
  pill: ReactNode;
  controls: ReactNode;
  list: ReactNode;
}) {
  const pop = useRef<HTMLDivElement>(null);
  const { peopleOpen, onClosePeople } = props;
  // A press outside the open list and its button closes the list.
  useEffect(() => {
    if (!peopleOpen) return;
    const onDown = (e: PointerEvent) => {
      const target = e.target as Element | null;
      if (pop.current?.contains(target) || target?.closest?.("[data-people-button]")) return;
      onClosePeople();
    };
    window.addEventListener("pointerdown", onDown, true);
    return () => window.removeEventListener("pointerdown", onDown, true);
  }, [peopleOpen, onClosePeople]);

  const drag = (e: ReactMouseEvent<HTMLElement>) => startWindowDrag(e);
  const label = props.armed ? "Release to dock" : props.microphone ? "Meeting" : "Computer audio";
  return (
    <div className="rec-card" style={{ minHeight: props.minHeight || undefined }}>
      <div className="rec-card__head" onMouseDown={drag}>
        <LogoMark size={18} className="rec-logo" />
        <span className={`rec-card__label${props.armed ? " is-armed" : ""}`}>{label}</span>
        <span className="rec-spacer" />
        {props.canDock && (
          <button type="button" className="rec-round" aria-label={dockLabel()} title={dockLabel()} onClick={props.onDock}>
            <Glyph name="dock" />
          </button>
        )}
        <button type="button" className="rec-round" aria-label="Collapse" title="Collapse" onClick={props.onCollapse}>
          <Glyph name="collapse" />
        </button>
        <button type="button" className="rec-open" onClick={props.onOpenMeeting}>
          Open meeting
        </button>
      </div>
      <div className="rec-card__clock" onMouseDown={drag}>
        <span className={`rec-card__time${props.paused ? " is-dim" : ""}`}>{elapsedLabel(props.elapsed)}</span>
        <LevelMeter history={props.history} bars={29} half={15} dim={props.paused} />
      </div>
      <div className="rec-card__caption" onMouseDown={drag}>
        {props.caption}
      </div>
      <div className="rec-card__footer">
        {props.pill}
        <span className="rec-spacer" />
        {props.controls}
      </div>
      {props.list && (
        <div ref={pop} className="rec-card__popover">
          {props.list}
        </div>
      )}
    </div>
  );
}

// What the Zoviririz pages read from the engine's status: the derived flags, the short phase
// wording, the setup steps and their progress, the fit summary, the option the page opens on,
// the go button's state and the texts of the remove dialogs. Everything here is a pure function of
// one status (and the desktop's words), so every picture follows what the engine reported.
import type { Commands } from "../bridge/contract.gen";
import type { DesktopWords } from "../platform/desktopWords";
import { PIPELINES, pipelineById } from "./pipelines";

export type OfflineStatus = Commands["offline_status"]["answer"];
export type OfflinePhase = OfflineStatus["phase"];
export type PackChoice = OfflineStatus["packs"][number];

/** The status shown until the engine's first reply: the same as the engine's "off". */
export const DEFAULT_STATUS: OfflineStatus = Object.freeze({
  keepReady: false,
  dictation: false,
  phase: "off",
  pack: null,
  installed: null,
  downloadedBytes: 0,
  downloadBytes: 0,
  diskBytes: 0,
  memoryBytes: 0,
  totalMemoryBytes: 0,
  totalDiskBytes: 0,
  benchmarkMs: null,
  error: null,
  packs: [],
}) as OfflineStatus;

const SETUP_PHASES: ReadonlySet<string> = new Set(["downloading", "verifying", "installing", "loading", "checking"]);

/** Dictation runs on the device. */
export const isOn = (s: OfflineStatus) => s.dictation && s.phase === "ready";
/** The engine runs for a meeting only; dictation stays online. */
export const isMeetingOnly = (s: OfflineStatus) => !s.dictation && s.phase === "ready";
export const isSettingUp = (s: OfflineStatus) => SETUP_PHASES.has(s.phase);
/** The installed pack is one this computer can run. */
export const installedUsable = (s: OfflineStatus) => s.installed !== null && s.packs.some((p) => p.id === s.installed && p.eligible);

const PHASE_LABELS: Record<string, string> = {
  off: "Off",
  standby: "Off · Ready to start",
  downloading: "Downloading",
  verifying: "Verifying files",
  installing: "Installing",
  loading: "Getting ready",
  checking: "Checking speed",
  ready: "On",
  failed: "Needs attention",
};

/** The short wording of a phase, for badges and summaries. */
export function phaseLabel(phase: string): string {
  return Object.hasOwn(PHASE_LABELS, phase) ? PHASE_LABELS[phase] : "Off";
}

/** Decimal units: "1.0 GB", "1 MB" (megabytes rounded up), "0 MB", "2.5 TB". */
export function formatBytes(bytes: number): string {
  if (bytes >= 1e12) return `${(bytes / 1e12).toFixed(1)} TB`;
  if (bytes === 0) return "0 MB";
  if (bytes < 1e9) return `${Math.ceil(bytes / 1e6)} MB`;
  return `${(bytes / 1e9).toFixed(1)} GB`;
}

export const SETUP_STEPS: ReadonlyArray<{ label: string; phases: readonly string[] }> = [
  { label: "Download & verify", phases: ["downloading", "verifying"] },
  { label: "Install", phases: ["installing"] },
  { label: "Loading AI models", phases: ["loading"] },
  { label: "Speed check", phases: ["checking"] },
  { label: "Ready", phases: ["ready"] },
];

export type StepState = "done" | "current" | "todo";

export interface SetupProgress {
  /** Whole percent downloaded, only while downloading or verifying a known size. */
  percent: number | null;
  label: string;
  detail: string;
  /** The index in `SETUP_STEPS` of the step the phase belongs to. */
  current: number | null;
  steps: StepState[];
}

function setupWording(s: OfflineStatus): [string, string] {
  switch (s.phase) {
    case "downloading":
      return [
        "Downloading AI models",
        s.downloadBytes > 0 ? `${formatBytes(s.downloadedBytes)} of ${formatBytes(s.downloadBytes)}` : "Connecting to the download server…",
      ];
    case "verifying":
      return ["Verifying AI files", "Checking file integrity before continuing."];
    case "installing":
      return ["Installing AI files", "Unpacking the downloaded files."];
    case "loading":
      return ["Loading local AI", "Getting your on-device models ready."];
    case "checking":
      return ["Checking performance", "Warming up and running a real dictation speed check."];
    case "ready":
      return ["Ready for offline dictation", "All checks passed. Ready for offline dictation."];
    case "failed":
      return ["Setup didn’t finish", "Retry to continue setup, or remove the downloaded files."];
    default:
      return ["Preparing Zoviririz", ""];
  }
}

export function setupProgress(s: OfflineStatus): SetupProgress {
  const counting = (s.phase === "downloading" || s.phase === "verifying") && s.downloadBytes > 0;
  const percent = counting ? Math.floor(Math.min(1, Math.max(0, s.downloadedBytes / s.downloadBytes)) * 100) : null;
  const [label, detail] = setupWording(s);
  const index = SETUP_STEPS.findIndex((step) => step.phases.includes(s.phase));
  const current = index < 0 ? null : index;
  const steps = SETUP_STEPS.map((_, i): StepState =>
    s.phase === "ready" || (current !== null && i < current) ? "done" : i === current ? "current" : "todo",
  );
  return { percent, label, detail, current, steps };
}

/** The computer in the pages' sentences: "this Mac" / "this computer", "your Mac" / "your computer". */
export interface MachineWords {
  thisMac: string;
  ThisMac: string;
  yourMac: string;
  YourMac: string;
}

export function machineWords(words: Pick<DesktopWords, "thisComputer" | "computer">): MachineWords {
  const noun = words.computer === "Mac" ? "Mac" : words.computer.toLowerCase();
  const capital = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);
  return { thisMac: words.thisComputer, ThisMac: capital(words.thisComputer), yourMac: `your ${noun}`, YourMac: `Your ${noun}` };
}

/** "A", "A and B", "A, B and C". */
function joinNames(names: string[]): string {
  return names.length <= 1 ? names.join("") : `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

export function fitSummary(packs: readonly PackChoice[], m: MachineWords): { fits: boolean; text: string } {
  if (packs.length === 0) return { fits: true, text: `Checking what ${m.thisMac} can run…` };
  const eligible = PIPELINES.filter((p) => packs.some((c) => c.id === p.id && c.eligible)).map((p) => p.name);
  if (eligible.length === PIPELINES.length) return { fits: true, text: `${m.ThisMac} can run all four` };
  if (eligible.length === 0) return { fits: false, text: `${m.ThisMac} doesn’t have enough power for Zoviririz` };
  return { fits: false, text: `${m.ThisMac} can run ${joinNames(eligible)}` };
}

const CLEAR = "essential-clear";

/**
 * The option the page shows: the one picked on the page, else the selected pack, else the
 * installed one, else (only when Clear is known not to fit) the first that fits, else Clear.
 */
export function chosenOption(picked: string | null, s: OfflineStatus): string {
  const known = (id: string | null | undefined) => (id && pipelineById(id) ? id : null);
  const pickedOrPack = picked ?? s.pack ?? s.installed;
  if (pickedOrPack) return known(pickedOrPack) ?? CLEAR;
  const clear = s.packs.find((p) => p.id === CLEAR);
  if (clear && !clear.eligible) {
    const first = PIPELINES.find((p) => s.packs.some((c) => c.id === p.id && c.eligible));
    if (first) return first.id;
  }
  return CLEAR;
}

/** The option's pack files are on the computer: downloaded, or the installed pack. */
export const packPresent = (s: OfflineStatus, pack: PackChoice) => pack.downloaded || s.installed === pack.id;

export type GoState =
  | { kind: "checking"; text: string }
  | { kind: "tooBig"; text: string; tooltip: string }
  | { kind: "on"; text: string }
  | { kind: "button"; text: string; download: boolean; disabled: boolean; hint: string };

export function goButtonState(option: string, s: OfflineStatus, busy: boolean, m: MachineWords): GoState {
  const name = pipelineById(option)?.name ?? "Zoviririz";
  const pack = s.packs.find((p) => p.id === option);
  if (!pack) return { kind: "checking", text: `Checking ${m.yourMac}…` };
  if (!pack.eligible) {
    return { kind: "tooBig", text: `${m.YourMac} doesn’t have enough power for ${name}. Pick a smaller one to use Zoviririz.`, tooltip: pack.reason };
  }
  if (s.pack === option && isOn(s)) return { kind: "on", text: `${name} is on. Turn it off with the Zoviririz switch in the sidebar.` };
  const present = packPresent(s, pack);
  const partial = !present && pack.cachedBytes > 0;
  const text = present
    ? s.phase === "ready" && s.dictation
      ? `Switch to ${name}`
      : `Turn on ${name}`
    : partial
      ? `Finish downloading ${name}`
      : `Get ${name} and turn on`;
  const hint = present ? `It’s already on ${m.yourMac}, so no internet is needed.` : "About 3 minutes, one time";
  return { kind: "button", text, download: !present, disabled: busy, hint };
}

/** The popover title's tooltip: a summary of the state, then the way to the page. */
export function entryTooltip(s: OfflineStatus): string {
  const summary =
    s.phase === "ready"
      ? "Ready for offline dictation."
      : isSettingUp(s)
        ? `${setupProgress(s).label}.`
        : s.phase === "failed"
          ? "Setup didn’t finish."
          : `${phaseLabel(s.phase)}.`;
  return `${summary} Open Zoviririz settings.`;
}

/** The activity dots' label: the setup step while setting up, else what is being applied. */
export function activityLabel(s: OfflineStatus, busy: boolean): string {
  if (isSettingUp(s)) return setupProgress(s).label;
  if (busy) return "Applying Zoviririz changes";
  return setupProgress(s).label;
}

/** The page header's badge. */
export function headerBadge(s: OfflineStatus): string {
  if (isOn(s)) return "On";
  if (isMeetingOnly(s)) return "Off";
  return phaseLabel(s.phase);
}

export interface RemoveDialogText {
  title: string;
  text: string;
  note: string | null;
  danger: string;
}

export function removeAllText(m: MachineWords): RemoveDialogText {
  return {
    title: "Remove all Zoviririz AI?",
    text: `This turns Zoviririz off and removes every downloaded AI from ${m.yourMac}, including unfinished downloads. Your notes, dictionary, and settings stay.`,
    note: null,
    danger: "Turn off and remove all",
  };
}

export function removeOneText(pack: string, s: OfflineStatus, m: MachineWords): RemoveDialogText {
  const name = pipelineById(pack)?.name ?? "Zoviririz";
  const removable = s.packs.find((p) => p.id === pack)?.removableBytes ?? 0;
  const inUse = s.pack === pack && s.phase !== "off" && s.phase !== "failed";
  return {
    title: `Remove ${name} from ${m.thisMac}?`,
    text: `This frees ${formatBytes(removable)}. Anything another downloaded choice also uses stays. You can download ${name} again anytime.`,
    note: inUse ? `${name} is in use, so Zoviririz turns off first.` : null,
    danger: inUse ? "Turn off and remove" : "Remove",
  };
}

// The on-device quality options, in the order the pages show them: the same table the engine
// reads (src/offline/catalogue_tables.cpp), key for key. The Zoviririz page uses each entry's
// id and name; the Meetings page reads kind, cleanup and availableMemoryGiB. A test keeps the two
// copies equal.

export interface Pipeline {
  id: string;
  name: string;
  description: string;
  models: string[];
  kind: "batch" | "direct" | "chunked" | "whisper";
  speech: string;
  projector: string | null;
  cleanup: string | null;
  minimumMemoryGiB: number;
  availableMemoryGiB: number;
  maxSeconds: number;
  tier: string;
  speed: number;
  speedLabel: string;
  memory: number;
  memoryLabel: string;
}

export const PIPELINES: readonly Pipeline[] = [
  {
    id: "essential-quick",
    name: "Quick",
    description: "Fast notes and replies, in your own words.",
    models: ["Qwen3-ASR 0.6B Q8 + Q8 audio projector"],
    kind: "batch",
    speech: "speech-small",
    projector: "projector-small",
    cleanup: null,
    minimumMemoryGiB: 8,
    availableMemoryGiB: 3,
    maxSeconds: 120,
    tier: "Essential",
    speed: 5,
    speedLabel: "Fastest",
    memory: 1,
    memoryLabel: "Light",
  },
  {
    id: "essential-clear",
    name: "Clear",
    description: "Careful recognition. Your phrasing preserved.",
    models: ["Qwen3-ASR 1.7B Q8 + Q8 audio projector"],
    kind: "batch",
    speech: "speech-large",
    projector: "projector-large",
    cleanup: null,
    minimumMemoryGiB: 8,
    availableMemoryGiB: 4,
    maxSeconds: 120,
    tier: "Essential",
    speed: 4,
    speedLabel: "Very fast",
    memory: 2,
    memoryLabel: "Moderate",
  },
  {
    id: "essential-natural",
    name: "Natural",
    description: "Everyday dictation with fewer fillers.",
    models: ["Voxtral Mini 3B 2507 Q4_K_M + Q8 audio projector"],
    kind: "direct",
    speech: "audio-voxtral",
    projector: "projector-voxtral",
    cleanup: null,
    minimumMemoryGiB: 16,
    availableMemoryGiB: 6,
    maxSeconds: 120,
    tier: "Essential",
    speed: 3,
    speedLabel: "Fast",
    memory: 3,
    memoryLabel: "Higher",
  },
  {
    id: "enhanced-polished",
    name: "Polished",
    description: "Finished writing, even when you change your mind.",
    models: ["Qwen3-ASR 0.6B Q8 + Q8 audio projector", "Qwen3.5-4B Q5_K_M"],
    kind: "batch",
    speech: "speech-small",
    projector: "projector-small",
    cleanup: "text-qwen4-q5",
    minimumMemoryGiB: 16,
    availableMemoryGiB: 6,
    maxSeconds: 120,
    tier: "Enhanced",
    speed: 2,
    speedLabel: "More time",
    memory: 3,
    memoryLabel: "Higher",
  },
];

export type PipelineId = "essential-quick" | "essential-clear" | "essential-natural" | "enhanced-polished";

/** The table's entry of an id, or undefined for an id the table lacks. */
export function pipelineById(id: string | null | undefined): Pipeline | undefined {
  return PIPELINES.find((p) => p.id === id);
}

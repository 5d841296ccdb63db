import type { SignatureStyle } from "../visualizer/signature";

export type DemoStyle = "cat" | "dodo" | SignatureStyle;

export const DEMO_STYLES: Array<{ id: DemoStyle; name: string; description?: string }> = [
  { id: "cat", name: "Typing Cat" },
  { id: "dodo", name: "Sorvane Dodo" },
  { id: "afterglow", name: "Afterglow", description: "Dot matrix · suspended, falling peaks" },
  { id: "pebble", name: "Pebble", description: "Soft shapes stretch into syllables" },
  { id: "mini", name: "Afterglow Mini", description: "Larger dots · quick body · slow-floating peaks" },
  { id: "ion", name: "Ion", description: "Suspended lights · soft motion trails · gentle descent" },
  { id: "calm", name: "Sorvane Calm", description: "Eight rounded bars · slow leftward drift · softened response" },
];

export interface DodoParams {
  speed: number;
  inPlace: boolean;
  responseSpeed: number;
  rise: number;
  fall: number;
  sharpness: number;
  thickness: number;
  depth: number;
}

export const DODO_START: DodoParams = { speed: 1, inPlace: true, responseSpeed: 1, rise: 90, fall: 480, sharpness: 0, thickness: 1, depth: 1 };

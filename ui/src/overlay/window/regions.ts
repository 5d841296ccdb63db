// What the overlay tells the core about its clickable area and its glass, measured every animation
// frame while it matters and sent only when the rounded geometry changed.

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface HitRegion {
  x: number;
  y: number;
  width: number;
  height: number;
  viewportHeight: number;
}

/** Slack below the clickable area, so the pointer can leave the panel's lower edge without falling through. */
export const HIT_SLACK_PX = 10;

const half = (v: number) => Math.round(v * 2) / 2;

/** The union of the boxes with the slack below, rounded to half pixels; null without boxes. */
export function hitRegionOf(boxes: Box[], viewportHeight: number): HitRegion | null {
  if (boxes.length === 0) return null;
  const left = Math.min(...boxes.map((b) => b.left));
  const top = Math.min(...boxes.map((b) => b.top));
  const right = Math.max(...boxes.map((b) => b.right));
  const bottom = Math.max(...boxes.map((b) => b.bottom));
  return { x: half(left), y: half(top), width: half(right - left), height: half(bottom - top + HIT_SLACK_PX), viewportHeight };
}

/** Sends a value only when its JSON text differs from the last one sent. */
export class ChangeReporter<T> {
  private last: string | null = null;
  constructor(private readonly send: (value: T) => void) {}
  offer(value: T, key: string = JSON.stringify(value)): void {
    if (key === this.last) return;
    this.last = key;
    this.send(value);
  }
  forget(): void {
    this.last = null;
  }
}

export interface GlassRegion {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
  viewportHeight: number;
  cornerRadius: number;
}

/** The answer panel's glass; in the notch layout it reaches at least to 22 px above the island's bottom. */
export function glassRegionsOf(glass: Box | null, island: Box | null, notch: boolean, viewportHeight: number): GlassRegion[] {
  if (!glass) return [];
  let bottom = glass.bottom;
  if (notch && island) bottom = Math.min(bottom, island.bottom - 22);
  return [
    {
      id: "answer",
      x: glass.left,
      y: glass.top,
      width: glass.right - glass.left,
      height: Math.max(0, bottom - glass.top),
      viewportHeight,
      cornerRadius: notch ? 0 : 16,
    },
  ];
}

/** The comparison key of a glass list: its geometry rounded to half pixels. */
export function glassKey(regions: GlassRegion[]): string {
  return JSON.stringify(regions.map((r) => [r.id, half(r.x), half(r.y), half(r.width), half(r.height), r.viewportHeight, r.cornerRadius]));
}

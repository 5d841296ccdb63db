// Application icons for Home's lists: one request per name at a time, tried up to three times
// (at once, after 400 ms, after a further 800 ms) until the core answers a picture. A picture stays
// for the page's life; a name that got none is forgotten, so a later showing asks again.
import { invoke } from "../bridge";

export type IconRequest = (name: string) => Promise<string | null>;
export type Wait = (ms: number) => Promise<void>;

/** The waits before the second and the third try. */
export const ICON_RETRY_WAITS_MS = [400, 800] as const;

export interface AppIconLoader {
  /** The picture already loaded for the name, if any. */
  cached(name: string): string | null;
  /** The name's picture (a data URL), or null when three tries brought none. */
  load(name: string): Promise<string | null>;
}

export function makeAppIconLoader(request: IconRequest, wait: Wait): AppIconLoader {
  const pictures = new Map<string, string>();
  const pending = new Map<string, Promise<string | null>>();

  async function tries(name: string): Promise<string | null> {
    for (let attempt = 0; attempt <= ICON_RETRY_WAITS_MS.length; attempt++) {
      if (attempt > 0) await wait(ICON_RETRY_WAITS_MS[attempt - 1]);
      const picture = await request(name).catch(() => null);
      if (typeof picture === "string" && picture !== "") {
        pictures.set(name, picture);
        return picture;
      }
    }
    return null;
  }

  return {
    cached: (name) => pictures.get(name) ?? null,
    load(name) {
      const known = pictures.get(name);
      if (known !== undefined) return Promise.resolve(known);
      const running = pending.get(name);
      if (running) return running;
      const started = tries(name).finally(() => pending.delete(name));
      pending.set(name, started);
      return started;
    },
  };
}

const pageIcons = makeAppIconLoader(
  (name) => invoke("get_home_app_icon", { name }),
  (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
);

export const cachedAppIcon = (name: string): string | null => pageIcons.cached(name);
export const loadAppIcon = (name: string): Promise<string | null> => pageIcons.load(name);

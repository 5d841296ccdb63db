// Tolerant comparison of screenshots with stored golden images, done in a page's canvas so no
// image library is needed. UPDATE_GOLDEN=1 writes the golden images instead of comparing.
import { existsSync } from "node:fs";
import { readFile, writeFile } from "node:fs/promises";
import type { Page } from "playwright-core";

/** Share of pixels whose largest channel difference exceeds `channelTolerance` (1 when sizes differ). */
export async function imageDifference(page: Page, a: Buffer, b: Buffer, channelTolerance = 40): Promise<number> {
  return page.evaluate(
    async ({ a, b, channelTolerance }) => {
      const load = async (b64: string) => {
        const img = new Image();
        img.src = `data:image/png;base64,${b64}`;
        await img.decode();
        const canvas = document.createElement("canvas");
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
        const ctx = canvas.getContext("2d")!;
        ctx.drawImage(img, 0, 0);
        return ctx.getImageData(0, 0, canvas.width, canvas.height);
      };
      const [x, y] = await Promise.all([load(a), load(b)]);
      if (x.width !== y.width || x.height !== y.height) return 1;
      let differing = 0;
      for (let i = 0; i < x.data.length; i += 4) {
        let worst = 0;
        for (let c = 0; c < 4; c++) worst = Math.max(worst, Math.abs(x.data[i + c] - y.data[i + c]));
        if (worst > channelTolerance) differing++;
      }
      return differing / (x.width * x.height);
    },
    { a: a.toString("base64"), b: b.toString("base64"), channelTolerance },
  );
}

/** The difference to the golden image at `path`; writes it (and returns 0) when asked to or missing under UPDATE_GOLDEN. */
export async function differenceFromGolden(page: Page, shot: Buffer, path: string): Promise<number> {
  if (process.env.UPDATE_GOLDEN === "1") {
    await writeFile(path, shot);
    return 0;
  }
  if (!existsSync(path)) throw new Error(`no golden image at ${path}; run with UPDATE_GOLDEN=1 once and look at it`);
  return imageDifference(page, shot, await readFile(path));
}

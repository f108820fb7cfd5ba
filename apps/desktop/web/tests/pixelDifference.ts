// Comparing a screenshot with its reference, measured by the browser's own
// PNG decoder. A missing reference, or ZORVEL_UPDATE_SCREENSHOTS=1, writes it.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import type { Page } from 'playwright-core';

// Share of pixels that differ by more than a little between two PNG images.
export async function pixelDifference(page: Page, actual: Buffer, expected: Buffer): Promise<number> {
  return page.evaluate(
    async ([a, b]) => {
      const pixels = async (data: string) => {
        const image = new Image();
        image.src = `data:image/png;base64,${data}`;
        await image.decode();
        const canvas = new OffscreenCanvas(image.width, image.height);
        const context = canvas.getContext('2d')!;
        context.drawImage(image, 0, 0);
        return context.getImageData(0, 0, image.width, image.height);
      };
      const [left, right] = await Promise.all([pixels(a), pixels(b)]);
      if (left.width !== right.width || left.height !== right.height) return 1;
      let differing = 0;
      for (let i = 0; i < left.data.length; i += 4) {
        for (let c = 0; c < 3; c += 1) {
          if (Math.abs(left.data[i + c]! - right.data[i + c]!) > 40) {
            differing += 1;
            break;
          }
        }
      }
      return differing / (left.width * left.height);
    },
    [actual.toString('base64'), expected.toString('base64')] as const,
  );
}

// The difference from the reference; where it is not small the shot is kept
// beside the temporary files, named in `where`.
export async function compareWithReference(page: Page, shot: Buffer, reference: string) {
  if (process.env.ZORVEL_UPDATE_SCREENSHOTS === '1' || !existsSync(reference)) {
    writeFileSync(reference, shot);
    if (process.env.ZORVEL_UPDATE_SCREENSHOTS !== '1') throw new Error(`no reference screenshot; wrote ${reference}`);
  }
  const difference = await pixelDifference(page, shot, readFileSync(reference));
  const where = join(tmpdir(), `zorvel-${basename(reference, '.png')}.actual.png`);
  if (difference >= 0.002) writeFileSync(where, shot);
  return { difference, where };
}

// Accessibility checks with axe: a screen passes when axe finds no serious or critical violation on it, nor one of
// the moderate rules named in `also`.
import AxeBuilder from '@axe-core/playwright';

const BLOCKING = new Set(['serious', 'critical']);

/** The serious and critical violations on the page as it stands, one line each (rule, impact, first targets). */
export async function blockingViolations(page, { also = [] } = {}) {
  const { violations } = await new AxeBuilder({ page }).analyze();
  return violations.filter((v) => BLOCKING.has(v.impact) || also.includes(v.id)).map((v) =>
    `${v.id} (${v.impact}): ${v.nodes.slice(0, 4).map((n) => n.target.join(' ')).join(' | ')}${v.nodes.length > 4 ? ` … ${v.nodes.length} in all` : ''}`);
}

/**
 * The contrast of an element's text as drawn: the box of its text is shot with the text made transparent, and
 * the text colour (its alpha laid over each pixel) is compared with every background pixel; the worst ratio is
 * answered. Unlike axe, it sees gradients and translucent panels over the backdrop.
 */
export async function drawnContrast(page, locator) {
  const { box, colour } = await locator.evaluate((el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    const r = range.getBoundingClientRect();
    const colour = getComputedStyle(el).color;
    el.style.setProperty('color', 'transparent', 'important');
    return { box: { x: r.x, y: r.y, width: r.width, height: r.height }, colour };
  });
  const png = await page.screenshot({ clip: box, animations: 'disabled', caret: 'hide' });
  await locator.evaluate((el) => el.style.removeProperty('color'));
  return page.evaluate(async ({ data, colour }) => {
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d');
    context.drawImage(bitmap, 0, 0);
    const pixels = context.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const [tr, tg, tb, ta = 1] = colour.match(/[\d.]+/g).map(Number);
    const channel = (c) => ((c /= 255) <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
    const lum = (r, g, b) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
    let worst = Infinity;
    for (let i = 0; i < pixels.length; i += 4) {
      const [r, g, b] = [pixels[i], pixels[i + 1], pixels[i + 2]];
      const bg = lum(r, g, b);
      const fg = lum(ta * tr + (1 - ta) * r, ta * tg + (1 - ta) * g, ta * tb + (1 - ta) * b);
      worst = Math.min(worst, (Math.max(bg, fg) + 0.05) / (Math.min(bg, fg) + 0.05));
    }
    return worst;
  }, { data: png.toString('base64'), colour });
}

// The primary buttons' labels against their fills, from the style sheets themselves: a module colour or a button
// gradient changed so that a label drops below 4.5:1 (WCAG AA for text under 18.66 px bold) fails here.
import { describe, expect, it } from 'vitest';
import tokens from './tokens.css?raw';
import shell from './shell.css?raw';
import { MODULES } from '../ui/modules';

const channel = (c: number): number => {
  const v = c / 255;
  return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
};
const luminance = (hex: string): number => {
  const [r, g, b] = [1, 3, 5].map((i) => channel(parseInt(hex.slice(i, i + 2), 16)));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const contrast = (a: string, b: string): number => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

// Each rule as its selector and its custom properties.
const rules = (css: string) => [...css.replace(/\/\*[\s\S]*?\*\//g, '').matchAll(/([^{}]+)\{([^{}]*)\}/g)]
  .map((m) => ({ selector: m[1].trim(), body: m[2] }));
const prop = (body: string, name: string): string | undefined =>
  new RegExp(`(?<![\\w-])${name}:\\s*([^;]+);`).exec(body)?.[1].trim();

// A list's items split at the commas outside parentheses.
const topLevel = (list: string): string[] => {
  const items = [''];
  let depth = 0;
  for (const c of list) {
    depth += c === '(' ? 1 : c === ')' ? -1 : 0;
    if (c === ',' && depth === 0) items.push('');
    else items[items.length - 1] += c;
  }
  return items.map((item) => item.trim());
};

const root = rules(tokens).find((r) => r.selector === ':root')!;
const label = prop(root.body, '--on-fill')!;
const looks = [
  { module: 'none set', fill: prop(root.body, '--mod-fill'), accent: prop(root.body, '--mod-accent') },
  ...rules(tokens).filter((r) => r.selector.startsWith('[data-module=')).flatMap((r) =>
    [...r.selector.matchAll(/\[data-module='([a-z]+)'\]/g)].map((m) => ({
      module: m[1], fill: prop(r.body, '--mod-fill'), accent: prop(r.body, '--mod-accent'),
    }))),
];

describe('primary button contrast', () => {
  it('reads the label colour and a look for every module', () => {
    expect(label).toMatch(/^#[0-9a-f]{6}$/i);
    expect(looks.map((l) => l.module)).toEqual(expect.arrayContaining(Object.keys(MODULES)));
  });

  it.each(looks)('$module: the label reads at 4.5:1 or better on the fill', ({ fill, accent }) => {
    expect(accent, 'a module with colours has a button fill').toBeDefined();
    expect(fill).toMatch(/^#[0-9a-f]{6}$/i);
    expect(contrast(label, fill!)).toBeGreaterThanOrEqual(4.5);
  });

  // The fill is the lightest colour of every button gradient: they only darken it, so the check above holds for
  // the whole button. A stop mixed with white or the bright accent would lower the label's contrast.
  const buttons = [...rules(tokens), ...rules(shell)]
    .filter((r) => /\.button--primary|\.command-button(\.has-fill \.command-button__fill)?(\s|$|:)/.test(r.selector)
      && /background:\s*linear-gradient/.test(r.body));
  it('finds the primary buttons\' fills', () => expect(buttons.length).toBeGreaterThanOrEqual(3));
  it.each(buttons)('$selector: every stop is the fill or the fill darkened', ({ body }) => {
    const gradient = /background:\s*linear-gradient\((.*)\);/.exec(body)![1];
    const stops = topLevel(gradient).slice(1);
    for (const stop of stops) {
      expect(stop).toMatch(/^(var\(--mod-fill\)|color-mix\(in oklab, var\(--mod-fill\) \d+%, black\))( \d+%)?$/);
    }
  });
  it.each(buttons.filter((b) => !b.selector.includes('__fill')))('$selector: the label is --on-fill', ({ body }) => {
    expect(prop(body, 'color')).toBe('var(--on-fill)');
  });
});

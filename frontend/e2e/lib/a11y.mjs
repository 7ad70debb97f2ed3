// Accessibility checks with axe: a screen passes when axe finds no serious or critical violation on it.
import AxeBuilder from '@axe-core/playwright';

const BLOCKING = new Set(['serious', 'critical']);

/** The serious and critical violations on the page as it stands, one line each (rule, impact, first targets). */
export async function blockingViolations(page) {
  const { violations } = await new AxeBuilder({ page }).analyze();
  return violations.filter((v) => BLOCKING.has(v.impact)).map((v) =>
    `${v.id} (${v.impact}): ${v.nodes.slice(0, 4).map((n) => n.target.join(' ')).join(' | ')}${v.nodes.length > 4 ? ` … ${v.nodes.length} in all` : ''}`);
}

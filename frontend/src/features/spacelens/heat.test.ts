import { describe, expect, it } from 'vitest';
import { cellSize, cellTextTone, heatLevel, heatRows, levelPercent, printedCells } from './heat';

describe('heat grid', () => {
  it.each([[0, 100, 0], [10, 100, 1], [25, 100, 1], [26, 100, 2], [100, 100, 4], [5, 0, 0]])('%i of %i is level %i', (v, max, level) =>
    expect(heatLevel(v, max)).toBe(level));

  it('mixes levels 1 to 4 at 36, 57, 79 and 100 per cent', () => expect([1, 2, 3, 4].map(levelPercent)).toEqual([36, 57, 79, 100]));

  it.each([[null, 44], [2000, 44], [600, 42], [100, 18]])('a grid %s px wide has cells of %i px', (w, cell) => expect(cellSize(w)).toBe(cell));

  it('rows the years newest first, absent months at 0', () => {
    const rows = heatRows([{ year: 2024, month: 3, bytes: 5 }, { year: 2026, month: 12, bytes: 7 }]);
    expect(rows.map((r) => r.year)).toEqual([2026, 2024]);
    expect(rows[1].cells[2]).toBe(5);
    expect(rows[1].cells[0]).toBe(0);
  });

  it('prints values in the six largest cells only', () => {
    const rows = heatRows(Array.from({ length: 8 }, (_, i) => ({ year: 2025, month: i + 1, bytes: i + 1 })));
    expect([...printedCells(rows)].sort()).toEqual(['2025-3', '2025-4', '2025-5', '2025-6', '2025-7', '2025-8']);
  });

  it('picks dark text on light cells and the light one without hexadecimal colours', () => {
    expect(cellTextTone('#f3c7a2', '#ffffff', 100)).toBe('dark');
    expect(cellTextTone('#2a1a10', '#000000', 100)).toBe('light');
    expect(cellTextTone('#f3c7a2', 'rgba(255, 255, 255, 0.08)', 100)).toBe('light');
  });
});

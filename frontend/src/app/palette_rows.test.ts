import { describe, expect, it } from 'vitest';
import { SHORTCUT_GROUPS } from '../window/keymap';
import { SECTIONS, sectionKey } from '../ui/modules';
import { filterCommands, paletteCommands, stepHighlight, visibleMatches, wantsFolderSearch } from './palette_rows';

const base = { recentLabel: null, scanning: false, resolvedTheme: 'ink', canUpdate: false };

describe('palette rows', () => {
  it('adds the conditional commands only when they apply', () => {
    const ids = (rows: { id: string }[]) => rows.map((r) => r.id);
    expect(ids(paletteCommands(base))).not.toContain('rescan');
    // A build with no update address offers no check it could never make.
    expect(ids(paletteCommands(base))).not.toContain('updates');
    expect(ids(paletteCommands({ ...base, canUpdate: true }))).toContain('updates');
    const rows = paletteCommands({ ...base, recentLabel: 'Home', scanning: true, resolvedTheme: 'paper' });
    expect(rows.find((r) => r.id === 'rescan')?.label).toBe('Scan Home again');
    expect(ids(rows).slice(0, 5)).toEqual(['scan-mac', 'scan-home', 'scan-folder', 'rescan', 'cancel-scan']);
    expect(rows.find((r) => r.id === 'theme')?.label).toBe('Switch to Ink');
    expect(rows.find((r) => r.id === 'tab-activity')?.hint).toBe('⌘0');
    expect(rows.filter((r) => r.id.startsWith('view-')).map((r) => r.hint)).toEqual(
      ['1', '2', '3', '4', '5', '6', '7', '8', '9']);
  });

  it('filters by label and searches folders from two characters over a scan', () => {
    expect(filterCommands(paletteCommands(base), '  VIEW: ').every((r) => r.label.startsWith('View:'))).toBe(true);
    expect(wantsFolderSearch('a', true)).toBe(false);
    expect(wantsFolderSearch('ab', false)).toBe(false);
    expect(wantsFolderSearch(' ab ', true)).toBe(true);
  });

  it('drops hidden matches unless hidden files are shown', () => {
    const rows = [
      { name: '.git', path: '/Users/a/p/.git' },
      { name: 'cache', path: '/Users/a/.npm/cache' },
      { name: 'Movies', path: '/Users/a/Movies' },
    ];
    expect(visibleMatches(rows, '/Users/a', false).map((r) => r.name)).toEqual(['Movies']);
    // A scan rooted inside a dot folder: only what lies below the root counts.
    expect(visibleMatches(rows.slice(1), '/Users/a/.npm', false).map((r) => r.name)).toEqual(['cache', 'Movies']);
    expect(visibleMatches(rows, '/Users/a', true)).toHaveLength(3);
  });

  it('keeps the highlight within the rows', () => {
    expect(stepHighlight(0, -1, 5)).toBe(0);
    expect(stepHighlight(4, 1, 5)).toBe(4);
    expect(stepHighlight(0, 1, 0)).toBe(0);
  });

  it('the help names the whole range of the section keys, one key a section', () => {
    const keys = SECTIONS.map((_, i) => sectionKey(i));
    expect(new Set(keys).size).toBe(SECTIONS.length);
    const moving = SHORTCUT_GROUPS.find((g) => g.title === 'Moving around')!;
    expect(moving.rows[0]).toEqual([`${keys[0]}–${keys[keys.length - 1]}`, 'Switch section']);
  });
});

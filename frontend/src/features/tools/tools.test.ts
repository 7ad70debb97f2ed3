import { describe, expect, it } from 'vitest';
import { TOOLS, groupTools, matchTools, toolWord } from './tools';

describe('tool catalogue', () => {
  it('shows each tool once, and says Open exactly on those that lead to a page of their own', () => {
    expect(new Set(TOOLS.map((t) => t.id)).size).toBe(TOOLS.length);
    expect(new Set(TOOLS.map((t) => t.title)).size).toBe(TOOLS.length);
    for (const tool of TOOLS) {
      expect(tool.body.trim(), tool.id).not.toBe('');
      if ('tab' in tool.target) expect(toolWord(tool), tool.id).toBe('Open');
      else expect([toolWord(tool), tool.target.section !== ''], tool.id).toEqual(['Scan', true]);
    }
    expect(TOOLS.filter((t) => toolWord(t) === 'Open').map((t) => t.id).sort()).toEqual(
      ['agents', 'drives', 'monitor', 'snapshots', 'space', 'tm'].sort());
  });

  it('finds by title and body', () => {
    expect(matchTools(TOOLS, 'trash').map((t) => t.title).sort()).toEqual(['External Drives', 'Trash Bins']);
    expect(matchTools(TOOLS, 'xyz')).toEqual([]);
    expect(matchTools(TOOLS, '  ')).toHaveLength(21);
  });

  it('groups in category order, keeping the catalogue order within each', () => {
    const groups = groupTools(TOOLS);
    expect(groups.map((g) => g.id)).toEqual(['clean', 'files', 'apps', 'protect', 'maintain', 'insight']);
    expect(groups[0].tools.map((t) => t.id)).toEqual(['junk', 'tm', 'trash']);
    expect(groupTools(matchTools(TOOLS, 'photos')).map((g) => g.id)).toEqual(['files']);
  });
});

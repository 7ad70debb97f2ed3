import { describe, expect, it } from 'vitest';
import { TOOLS, groupTools, matchTools, toolWord } from './tools';

describe('tool catalogue', () => {
  it('holds 22 tools, five of which open a page', () => {
    expect(TOOLS).toHaveLength(22);
    expect(TOOLS.filter((t) => toolWord(t) === 'Open').map((t) => t.id).sort()).toEqual(
      ['agents', 'drives', 'monitor', 'snapshots', 'space', 'tm'].sort());
  });

  it('finds by title and body', () => {
    expect(matchTools(TOOLS, 'trash').map((t) => t.title).sort()).toEqual(['External Drives', 'Trash Bins']);
    expect(matchTools(TOOLS, 'xyz')).toEqual([]);
    expect(matchTools(TOOLS, '  ')).toHaveLength(22);
  });

  it('groups in category order, keeping the catalogue order within each', () => {
    const groups = groupTools(TOOLS);
    expect(groups.map((g) => g.id)).toEqual(['clean', 'files', 'apps', 'protect', 'maintain', 'insight']);
    expect(groups[0].tools.map((t) => t.id)).toEqual(['mail', 'junk', 'tm', 'trash']);
    expect(groupTools(matchTools(TOOLS, 'photos')).map((g) => g.id)).toEqual(['files']);
  });
});

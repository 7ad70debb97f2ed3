import { describe, expect, it } from 'vitest';
import { TOOLS, groupTools, matchTools, toolWord } from './tools';

describe('tool catalogue', () => {
  it('holds 21 tools, six of which open a page', () => {
    expect(TOOLS).toHaveLength(21);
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

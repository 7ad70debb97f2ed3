import { beforeEach, describe, expect, it } from 'vitest';
import { useSelection, useView } from './view';

describe('view store', () => {
  beforeEach(() => {
    useView.getState().reset(0);
    useSelection.getState().clear();
  });

  it('stores the alias target of a tab', () => {
    useView.getState().setTab('duplicates');
    expect(useView.getState().tab).toBe('clutter');
  });

  it('keeps depth within 1 to 10 and history only for real moves', () => {
    useView.getState().setDepth(0);
    expect(useView.getState().depth).toBe(1);
    useView.getState().setDepth(11);
    expect(useView.getState().depth).toBe(10);
    useView.getState().setRoot(0);
    expect(useView.getState().history).toEqual([]);
    useView.getState().setRoot(5);
    useView.getState().back();
    useView.getState().back();
    expect(useView.getState().rootId).toBe(0);
  });

  it('makes the earliest remaining id primary when the primary is toggled off', () => {
    const s = useSelection.getState();
    s.toggle(1);
    s.toggle(2);
    s.toggle(3);
    useSelection.getState().toggle(3);
    expect(useSelection.getState().primary).toBe(1);
    useSelection.getState().toggle(1);
    useSelection.getState().toggle(2);
    expect(useSelection.getState().primary).toBeNull();
  });
});

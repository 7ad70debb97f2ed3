import { describe, expect, it } from 'vitest';
import { matchKey, keyText, type KeyContext, type KeyInput } from './keymap';
import { ariaModifier } from '../ui/key_text';
import { menuCommand } from '../app/menu_events';
import { moduleOfTab, resolveTab } from '../ui/modules';
import { viewOfMenuName } from './view';

const key = (k: string, mods: Partial<KeyInput> = {}): KeyInput =>
  ({ key: k, metaKey: false, ctrlKey: false, shiftKey: false, altKey: false, ...mods });
const ctx = (over: Partial<KeyContext> = {}): KeyContext =>
  ({ tab: 'smartcare', hasSelection: false, inTextField: false, onControl: false, ...over });

describe('matchKey', () => {
  it.each([
    ['⌘0 opens the tenth section', key('0', { metaKey: true }), { type: 'section', index: 9 }],
    ['⌘9 opens the ninth', key('9', { metaKey: true }), { type: 'section', index: 8 }],
    ['Ctrl stands for ⌘', key('1', { ctrlKey: true }), { type: 'section', index: 0 }],
    ['⇧⌘1 does nothing', key('!', { metaKey: true, shiftKey: true, code: 'Digit1' }), null],
    ['⇧⌘R rescans before ⌘R reveals', key('R', { metaKey: true, shiftKey: true }), { type: 'rescan' }],
    ['⌥⌘I toggles the inspector', key('ˆ', { metaKey: true, altKey: true, code: 'KeyI' }), { type: 'toggleInspector' }],
    ['? opens the help', key('?', { shiftKey: true }), { type: 'openShortcuts' }],
    ['Delete without a selection does nothing', key('Delete'), null],
    ['⌘R without a selection does nothing', key('r', { ctrlKey: true }), null],
  ])('%s', (_name, input, expected) => {
    expect(matchKey(input, ctx())).toEqual(expected);
  });

  it('numbers pick views only on Divuv Uzuv', () => {
    expect(matchKey(key('3'), ctx({ tab: 'spacelens' }))).toEqual({ type: 'viewNumber', number: 3 });
    expect(matchKey(key('3'), ctx())).toBeNull();
  });

  it('never takes keys typed into a field; Escape only leaves it', () => {
    const field = ctx({ tab: 'spacelens', inTextField: true, hasSelection: true });
    for (const k of [key('1'), key('k', { ctrlKey: true }), key('Backspace'), key(' '), key('?')])
      expect(matchKey(k, field)).toBeNull();
    expect(matchKey(key('Escape'), field)).toEqual({ type: 'leaveField' });
  });

  it('leaves Space and Return to a focused control', () => {
    expect(matchKey(key(' '), ctx({ hasSelection: true, onControl: true }))).toBeNull();
    expect(matchKey(key('Enter'), ctx({ hasSelection: true }))).toEqual({ type: 'openSelected' });
  });

  it('writes Ctrl for ⌘ where there is no Command key', () => {
    expect(keyText('⌘⇧R', false)).toBe('Ctrl+Shift+R');
    expect(keyText('⌘⇧R', true)).toBe('⌘⇧R');
    // What a screen reader announces is the key that works: Control where the key cap reads Ctrl.
    expect(ariaModifier(false)).toBe('Control');
    expect(ariaModifier(true)).toBe('Meta');
  });
});

describe('menu payloads and tabs', () => {
  it.each([
    ['go-home', { type: 'goTab', tab: 'home' }],
    ['view-top-sizes', { type: 'setView', view: 'topsizes' }],
    ['view-treemap', { type: 'setView', view: 'treemap' }],
    ['view-nothing', null],
    ['depth-in', { type: 'depthStep', step: 1 }],
    ['tray-open', null],
    [42, null],
  ])('%s', (payload, expected) => {
    expect(menuCommand(payload)).toEqual(expected);
  });

  it('resolves aliases and the module of each tab', () => {
    expect(resolveTab('home')).toBe('smartcare');
    expect(resolveTab('security')).toBe('protection');
    expect(resolveTab('explore')).toBe('spacelens');
    expect(moduleOfTab('monitor')).toBe('performance');
    expect(moduleOfTab('timemachine')).toBe('tools');
    expect(moduleOfTab('cleanup')).toBe('cleanup');
    expect(viewOfMenuName('mind-map')).toBe('mindmap');
  });
});

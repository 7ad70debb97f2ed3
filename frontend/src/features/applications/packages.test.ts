import { describe, expect, it } from 'vitest';
import type { UninstallPlan } from '../../ipc/types';
import { cannotInstallHere, installingLine, isPackaged, packageLabel, packagesLine, packageStatus } from './packages';

const apt: UninstallPlan = {
  manager: 'apt', refusal: null, command: 'sudo apt remove inkscape',
  packages: [{ name: 'inkscape', version: '1.2.2-2+b1', architecture: 'amd64' }, { name: 'inkscape-data', version: '1.2.2-2', architecture: 'all' }],
};

describe('the package review', () => {
  it('tells packaged apps from plain files', () => {
    expect(isPackaged(null)).toBe(false);
    expect(isPackaged({ ...apt, manager: 'none', packages: [] })).toBe(false);
    expect(isPackaged(apt)).toBe(true);
  });
  it('names what goes, or why nothing does with the command by hand', () => {
    expect(packagesLine(apt)).toBe('The package manager uninstalls it: 2 packages go, each held in Recovery first so Undo can install it again.');
    const refused = { ...apt, refusal: 'Uninstalling Inkscape would also remove inkscape-tutorials, which is not part of Inkscape, so nothing was removed.' };
    expect(packagesLine(refused)).toBe(`${refused.refusal} By hand: sudo apt remove inkscape`);
    expect(packageStatus(refused)).toBe('Stays installed');
    expect(packageStatus(apt)).toBe('Uninstalled by apt, held in Recovery');
  });
  it('labels apt versions and Flatpak branches', () => {
    expect(packageLabel(apt, apt.packages[0])).toBe('inkscape 1.2.2-2+b1 (amd64)');
    const flatpak: UninstallPlan = { manager: 'flatpak', refusal: null, command: null, packages: [{ name: 'org.gnome.Maps', version: 'stable', architecture: 'x86_64' }] };
    expect(packageLabel(flatpak, flatpak.packages[0])).toBe('org.gnome.Maps (stable, x86_64)');
  });
});

describe('the Updater rows of the package manager', () => {
  it('say why an apt row is copied rather than installed', () => {
    expect(cannotInstallHere({ source: 'apt', installable: false })).toMatch(/pkexec/);
    expect(cannotInstallHere({ source: 'apt', installable: true })).toBeNull();
    expect(cannotInstallHere({ source: 'homebrew', installable: false })).toBeNull();
    expect(installingLine({ source: 'flatpak' })).toBe('Holding the installed version in Recovery, then installing the update…');
  });
});

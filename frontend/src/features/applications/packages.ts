// What the review says of an app its package manager installed: the packages that go with it, each held in
// Recovery first, or why it may not go.
import type { AppUpdate, PackageRef, UninstallPlan } from '../../ipc/types';

export const isPackaged = (plan: UninstallPlan | null): plan is UninstallPlan =>
  plan !== null && plan.manager !== 'none';

// "hello 2.10-3 (amd64)"; a Flatpak app by its id and branch.
export const packageLabel = (plan: UninstallPlan, p: PackageRef): string =>
  plan.manager === 'flatpak' ? `${p.name} (${p.version}, ${p.architecture})` : `${p.name} ${p.version} (${p.architecture})`;

export function packageStatus(plan: UninstallPlan): string {
  if (plan.refusal) return 'Stays installed';
  return plan.manager === 'flatpak' ? 'Uninstalled by Flatpak, held in Recovery' : 'Uninstalled by apt, held in Recovery';
}

// The line above the packages: what goes, or the refusal with the command that does it by hand.
export function packagesLine(plan: UninstallPlan): string {
  if (plan.refusal) return plan.command ? `${plan.refusal} By hand: ${plan.command}` : plan.refusal;
  const n = plan.packages.length;
  const what = n === 1 ? 'its package goes' : `${n} packages go`;
  return `The package manager uninstalls it: ${what}, each held in Recovery first so Undo can install it again.`;
}

// What an Updater row says while it installs: the package manager's rows hold the installed version first.
export const installingLine = (u: Pick<AppUpdate, 'source'>): string =>
  u.source === 'apt' || u.source === 'flatpak'
    ? 'Holding the installed version in Recovery, then installing the update…'
    : 'Downloading, checking the developer’s signature, installing…';

// Why a package manager's row cannot be installed here (its command is then copied), else null.
export const cannotInstallHere = (u: Pick<AppUpdate, 'source' | 'installable'>): string | null =>
  u.source === 'apt' && !u.installable
    ? 'Installing it here needs the administrator’s prompt (pkexec), which this computer does not have.'
    : null;

// What a clean is sent for one finding: its identity goes along when it was listed with one, so the run acts on
// the object the user reviewed and leaves alone anything put at its path since.
import type { PlanItem } from '../../ipc';

export interface Listed {
  path: string;
  bytes: number;
  identity?: string;
}

export const planItem = ({ path, bytes, identity }: Listed, category: string): PlanItem =>
  identity === undefined ? { path, bytes, category } : { path, bytes, category, identity };

// Each module's way in and hero chart, registered by its own feature folder before the first screen draws.
import { registerApplications } from '../features/applications/entry';
import { registerCleanup } from '../features/cleanup/entry';
import { registerCloud } from '../features/cloud/entry';
import { registerClutter } from '../features/clutter/entry';
import { registerPerformance } from '../features/performance/entry';
import { registerProtection } from '../features/protection/entry';
import { registerSmartCare } from '../features/smartcare/entry';

export function registerFeatures(): void {
  registerSmartCare();
  registerCleanup();
  registerProtection();
  registerPerformance();
  registerApplications();
  registerClutter();
  registerCloud();
}

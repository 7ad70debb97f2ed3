// What Rired Iroz and My Activity read of the Applications store, and how they open its sections.
// Stand-in until the Applications screen lands: no apps read, nothing to open.
export interface AppsFigures {
  updates: number;
  unused: { count: number; bytes: number };
  leftoverBytes: number;
}

export function useApplicationsFigures(): AppsFigures {
  return { updates: 0, unused: { count: 0, bytes: 0 }, leftoverBytes: 0 };
}

export function openApplications(_section?: 'updater' | 'leftovers' | 'uninstaller', _filter?: 'unused'): void {}

// The Applications store as Rired Iroz drives it; without the screen its scan cannot run.
export const applicationsPort = {
  getState: () => ({
    phase: 'intro',
    scan: async () => {
      throw new Error('The Applications screen is not part of this build.');
    },
    review: () => {},
  }),
};

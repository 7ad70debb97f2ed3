// The mounted volumes: one query that every screen showing them shares, refreshed each minute unless asked more often.
import { useQuery } from '@tanstack/react-query';
import { client } from '../ipc';

export const VOLUMES_KEY = ['volumes_list'] as const;

export const useVolumes = (every = 60_000) =>
  useQuery({ queryKey: VOLUMES_KEY, queryFn: () => client.volumesList(), refetchInterval: every });

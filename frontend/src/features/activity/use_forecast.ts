// The startup volume and its storage forecast, read through the query cache: the volume list is shared with
// the frame, the free-space history is kept for 15 minutes so My Activity and Rired Iroz read it once.
import { useMemo } from 'react';
import { useQuery } from '@tanstack/react-query';
import type { VolumeInfo } from '../../ipc';
import { client } from '../../window/page';
import { useVolumes } from '../../window/volumes';
import { startupVolume } from '../../window/scan';
import { FORECAST_WINDOW_S, forecastOnce, type Forecast } from './forecast';

export const FORECAST_CACHE_MS = 15 * 60_000;

export function useForecast(): { forecast: Forecast | null; volume: VolumeInfo | null } {
  const { data: volumes } = useVolumes();
  const startup = startupVolume(volumes);
  const mount = startup?.mountPoint ?? null;
  const { data } = useQuery({
    queryKey: ['free_space_history', mount],
    queryFn: () => client.freeSpaceHistory(mount ?? '/', Math.floor(Date.now() / 1000) - FORECAST_WINDOW_S),
    enabled: mount !== null,
    staleTime: FORECAST_CACHE_MS,
    refetchInterval: FORECAST_CACHE_MS,
  });
  const forecast = useMemo<Forecast | null>(() => {
    if (volumes && !startup) return { kind: 'notEnough', days: 0 };
    return data ? forecastOnce(data) : null;
  }, [data, volumes, startup]);
  return { forecast, volume: startup };
}

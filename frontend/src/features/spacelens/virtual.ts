// The one door to the list virtualiser: the map's long lists render only the rows near the visible part.
export { useVirtualizer } from '@tanstack/react-virtual';

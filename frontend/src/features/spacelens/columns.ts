// The Folders view's grid: 280 px per column including its 20 px gap.
export const CARD_GAP = 20;
export const COLUMN_PITCH = 280;

export const columnsFor = (width: number): number => Math.max(1, Math.floor((width + CARD_GAP) / COLUMN_PITCH));

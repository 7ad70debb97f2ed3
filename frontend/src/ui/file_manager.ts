// Where Reveal shows an item: the desktop's own file manager, whichever one it runs, so none is named.
export const FILE_MANAGER = 'the file manager';

// The label of a control that reveals an item, with the item's name when the row has one.
export const showInFileManager = (name?: string): string => `Show ${name ? `${name} ` : ''}in ${FILE_MANAGER}`;

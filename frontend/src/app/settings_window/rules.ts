// The Settings window's decisions: readouts, list edits and the slider's steps.

// Adds a trimmed entry; an empty text or one already listed is refused and stays in the input.
export function addEntry(list: readonly string[], text: string): string[] | null {
  const entry = text.trim();
  if (entry === '' || list.includes(entry)) return null;
  return [...list, entry];
}

// At most ten evenly spaced stops the arrow keys move between, ends included.
export const APP_VERSION = '2.2.0';

// Key texts for buttons, tooltips and the shortcut list: "Ctrl" where the machine has no Command key.
export const hasCommandKey = (): boolean =>
  typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent);

export function keyText(text: string, mac = hasCommandKey()): string {
  if (mac) return text;
  return text.replace(/⌥/g, 'Alt+').replace(/⇧/g, 'Shift+').replace(/⌘/g, 'Ctrl+');
}

// The modifier an aria-keyshortcuts value names: the key that works with the shortcut on this machine.
export const ariaModifier = (mac = hasCommandKey()): 'Meta' | 'Control' => (mac ? 'Meta' : 'Control');

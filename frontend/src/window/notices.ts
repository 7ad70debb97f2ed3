// Notices (toasts): posted from anywhere, shown by the notice stack.
export type NoticeTone = 'neutral' | 'success';
export interface Notice {
  id: number;
  message: string;
  tone: NoticeTone;
}

export const NOTICE_MS = 4200;

type Listener = (notice: Notice) => void;
const listeners = new Set<Listener>();
let nextId = 1;

export function showNotice(message: string, tone: NoticeTone = 'neutral'): void {
  const notice = { id: nextId++, message, tone };
  for (const listener of [...listeners]) listener(notice);
}

export function subscribeNotices(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

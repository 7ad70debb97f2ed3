// The name filter's timing: an edit waits 160 ms for the next, and an answer counts only while its text
// is still the field's latest.
export const FILTER_DELAY_MS = 160;

export interface FilterDeps {
  findIds(text: string): Promise<number[]>;
  current(): string;
  apply(text: string, ids?: number[]): void;
  delayMs?: number;
}

export function createNameFilter(deps: FilterDeps) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let latest = deps.current();
  const run = (text: string) => {
    if (text === deps.current()) return;
    if (text.trim() === '') {
      deps.apply('', []);
      return;
    }
    deps.findIds(text).then(
      (ids) => {
        if (text === latest) deps.apply(text, ids);
      },
      () => {
        if (text === latest) deps.apply(text);
      },
    );
  };
  return {
    edit(text: string) {
      latest = text;
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        run(text);
      }, deps.delayMs ?? FILTER_DELAY_MS);
    },
    /** The store's filter changed from elsewhere: the field takes it as its latest text. */
    follow(text: string) {
      latest = text;
    },
    dispose() {
      if (timer) clearTimeout(timer);
      timer = null;
    },
  };
}

// CSS variables for the style prop. React applies them through the element's style object
// (setProperty), never as a style attribute in markup, so the page's style policy allows them.
import type { CSSProperties } from 'react';

export const cssVars = (vars: Record<`--${string}`, string | number>): CSSProperties => vars as CSSProperties;

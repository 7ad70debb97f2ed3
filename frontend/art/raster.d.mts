import type { Plugin } from 'vite';
export function art(): Plugin;
export function render(svg: string, format: 'webp' | 'png'): Uint8Array;

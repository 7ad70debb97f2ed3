// The application mark: a cut gem drawn in a gold gradient.
import { useId } from 'react';

export function Mark({ size = 28, className }: { size?: number; className?: string }) {
  const id = useId().replace(/:/g, '');
  return (
    <svg className={className} width={size} height={size} viewBox="0 0 64 64" aria-hidden="true" focusable="false">
      <defs>
        <linearGradient id={`${id}g`} x1="8" y1="6" x2="56" y2="60" gradientUnits="userSpaceOnUse">
          <stop offset="0" stopColor="#fff3c4" />
          <stop offset="0.45" stopColor="#f2c14e" />
          <stop offset="1" stopColor="#b4731f" />
        </linearGradient>
        <linearGradient id={`${id}f`} x1="32" y1="10" x2="32" y2="58" gradientUnits="userSpaceOnUse">
          <stop offset="0" stopColor="#f7d774" stopOpacity="0.34" />
          <stop offset="1" stopColor="#b4731f" stopOpacity="0.06" />
        </linearGradient>
      </defs>
      <path d="M20 10h24l12 14-24 30L8 24z" fill={`url(#${id}f)`} />
      <g fill="none" stroke={`url(#${id}g)`} strokeWidth="2.6" strokeLinejoin="round" strokeLinecap="round">
        <path d="M20 10h24l12 14-24 30L8 24z" />
        <path d="M8 24h48" />
        <path d="M20 10l6 14 6-14 6 14 6-14" />
        <path d="M26 24l6 30 6-30" />
      </g>
    </svg>
  );
}

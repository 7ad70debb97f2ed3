// How long a file has gone untouched, in days below a year and in years from there.
export function untouchedText(days: number): string {
  if (days < 365) return `${days} days`;
  const years = Math.round((days / 365) * 10) / 10;
  const text = Number.isInteger(years) ? String(years) : years.toFixed(1);
  return `${text} ${text === '1' ? 'year' : 'years'}`;
}

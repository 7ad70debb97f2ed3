// The application mark: a cut gem in gold, drawn in art/quindle-mark.svg and rendered by the build as a PNG.
import mark from '../../art/quindle-mark.svg?png';

export function Mark({ size = 28, className }: { size?: number; className?: string }) {
  return <img className={className} src={mark} width={size} height={size} alt="" draggable={false} />;
}

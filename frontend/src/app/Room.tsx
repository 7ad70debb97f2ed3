// The window's backdrop, painted from the current module's colours: soft lights, a vignette and grain.
export function Room({ className }: { className?: string }) {
  return (
    <div className={`room${className ? ` ${className}` : ''}`} aria-hidden="true">
      <div className="room__light room__light--a" />
      <div className="room__light room__light--b" />
      <div className="room__light room__light--c" />
      <div className="room__vignette" />
      <div className="room__grain" />
    </div>
  );
}

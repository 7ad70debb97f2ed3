// The window's backdrop, painted from the current module's colours: soft lights, a vignette and grain.
import { useEffect, useRef, useState } from 'react';
import { lightStyle, roomLights, type LightStyle } from './room_lights';

export function Room({ className }: { className?: string }) {
  const room = useRef<HTMLDivElement>(null);
  const [lights, setLights] = useState<LightStyle[]>([]);
  // Placed from the observer's first report, after the browser's own layout: reading the room's size in the
  // commit would lay the whole new page out inside it.
  useEffect(() => {
    const el = room.current;
    if (!el) return undefined;
    let sized = '';
    const place = () => {
      const size = `${window.innerWidth}x${window.innerHeight}/${el.clientWidth}x${el.clientHeight}`;
      if (size === sized) return;
      sized = size;
      setLights(roomLights(window.innerWidth, window.innerHeight, el.clientWidth, el.clientHeight).map((l) => lightStyle(l)));
    };
    const observer = new ResizeObserver(place);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return (
    <div ref={room} className={`room${className ? ` ${className}` : ''}`} aria-hidden="true">
      {lights.map((style, n) => <div key={n} className="room__light" style={style} />)}
      <div className="room__vignette" />
      <div className="room__grain" />
    </div>
  );
}

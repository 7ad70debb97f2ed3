// Shows notices at the bottom centre, each for 4200 ms, oldest on top.
import { useEffect, useState } from 'react';
import { Check } from 'lucide-react';
import { NOTICE_MS, subscribeNotices, type Notice } from '../window/notices';

export function NoticeStack() {
  const [notices, setNotices] = useState<Notice[]>([]);
  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const stop = subscribeNotices((notice) => {
      setNotices((list) => [...list, notice]);
      const timer = setTimeout(() => {
        timers.delete(timer);
        setNotices((list) => list.filter((n) => n.id !== notice.id));
      }, NOTICE_MS);
      timers.add(timer);
    });
    return () => {
      stop();
      timers.forEach(clearTimeout);
    };
  }, []);
  return (
    <div className="notices" role="status" aria-live="polite">
      {notices.map((n) => (
        <div key={n.id} className={`notice notice--${n.tone}`}>
          {n.tone === 'success' && <Check size={15} className="notice__check" aria-hidden="true" />}
          <span>{n.message}</span>
        </div>
      ))}
    </div>
  );
}

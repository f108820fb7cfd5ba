import { useEffect, useLayoutEffect, useRef, useState } from 'react';

// The page's tooltips: one box for the element under the pointer that has a
// `data-tooltip`. The web view's own tooltips come from `title` and keep
// their text until the pointer moves, so a button that changes its tooltip
// when pressed (mute, maximise) would go on showing the old one.
const SHOW_DELAY_MS = 500;

type Shown = { text: string; x: number; y: number };

function placement(target: Element, text: string): Shown {
  const box = target.getBoundingClientRect();
  // Centred below the element, or above it at the window's bottom edge.
  const x = box.left + box.width / 2;
  const below = box.bottom + 6;
  const y = below + 28 > window.innerHeight ? Math.max(4, box.top - 30) : below;
  return { text, x, y };
}

export function Tooltips() {
  const [shown, setShown] = useState<Shown | null>(null);
  const target = useRef<Element | null>(null);
  const box = useRef<HTMLDivElement | null>(null);

  // Kept inside the window once its width is known.
  useLayoutEffect(() => {
    const element = box.current;
    if (!element || !shown) return;
    const width = element.offsetWidth;
    const left = Math.max(4, Math.min(shown.x - width / 2, window.innerWidth - width - 4));
    element.style.left = `${left}px`;
  }, [shown]);

  useEffect(() => {
    let timer: number | undefined;
    let watch: MutationObserver | null = null;
    const hide = () => {
      window.clearTimeout(timer);
      watch?.disconnect();
      watch = null;
      target.current = null;
      setShown(null);
    };
    const show = (element: Element) => {
      const text = element.getAttribute('data-tooltip');
      if (!element.isConnected || !text) {
        hide();
        return;
      }
      setShown(placement(element, text));
    };
    const follow = (element: Element) => {
      hide();
      target.current = element;
      watch = new MutationObserver(() => {
        if (target.current !== element) return;
        if (!element.isConnected) hide();
        // Text changed while shown: show the new one at once.
        else setShown((current) => (current ? placement(element, element.getAttribute('data-tooltip') ?? '') : current));
      });
      watch.observe(element, { attributes: true, attributeFilter: ['data-tooltip'] });
      if (element.parentNode) watch.observe(element.parentNode, { childList: true });
      timer = window.setTimeout(() => show(element), SHOW_DELAY_MS);
    };
    const over = (event: PointerEvent) => {
      const element = event.target instanceof Element ? event.target.closest('[data-tooltip]') : null;
      if (element === target.current) return;
      if (element) follow(element);
      else hide();
    };
    const leaveWindow = (event: PointerEvent) => {
      if (event.relatedTarget === null) hide();
    };
    document.addEventListener('pointerover', over);
    document.addEventListener('pointerout', leaveWindow);
    document.addEventListener('keydown', hide);
    window.addEventListener('blur', hide);
    window.addEventListener('scroll', hide, true);
    return () => {
      hide();
      document.removeEventListener('pointerover', over);
      document.removeEventListener('pointerout', leaveWindow);
      document.removeEventListener('keydown', hide);
      window.removeEventListener('blur', hide);
      window.removeEventListener('scroll', hide, true);
    };
  }, []);

  if (!shown?.text) return null;
  return (
    <div ref={box} className="page-tooltip" role="tooltip" style={{ left: shown.x, top: shown.y }}>
      {shown.text}
    </div>
  );
}

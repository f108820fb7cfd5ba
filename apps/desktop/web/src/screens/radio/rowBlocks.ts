// A long table drawn near the view only. Its rows go in blocks, each a table
// body of its own; a block far from the view is drawn as one empty row of
// the block's height, so the page keeps its length and the scroll bar its
// place. A block is drawn again a page's height before it scrolls into view,
// and a block holding the focus stays drawn. The first block is always
// drawn, so a short table is whole and a long one has its top ready; without
// IntersectionObserver every block is drawn.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';

export const BLOCK_ROWS = 25;
// A row of the media table as drawn; only a first guess, each drawn block
// is measured.
const ROW_GUESS_PX = 50;

export type RowBlocks = {
  drawn: (block: number) => boolean;
  // The height in pixels of a block of `rows` rows that is not drawn.
  height: (block: number, rows: number) => number;
  body: (block: number) => (element: HTMLTableSectionElement | null) => void;
};

export function blocksOf<T>(items: readonly T[]): T[][] {
  const blocks: T[][] = [];
  for (let start = 0; start < items.length; start += BLOCK_ROWS) blocks.push(items.slice(start, start + BLOCK_ROWS));
  return blocks;
}

export function useRowBlocks(table: RefObject<HTMLTableElement | null>): RowBlocks {
  const watching = typeof IntersectionObserver !== 'undefined';
  const [near, setNear] = useState<ReadonlySet<number>>(() => new Set([0]));
  const nearNow = useRef(near);
  const bodies = useRef(new Map<number, HTMLTableSectionElement>());
  const blockOf = useRef(new WeakMap<Element, number>());
  const refs = useRef(new Map<number, (element: HTMLTableSectionElement | null) => void>());
  const observer = useRef<IntersectionObserver | null>(null);
  const rowHeight = useRef(new Map<number, number>());
  const [typical, setTypical] = useState(ROW_GUESS_PX);
  const drawn = (block: number) => !watching || block === 0 || near.has(block);

  useEffect(() => {
    if (!watching) return;
    const root = table.current?.closest('.page-content') ?? null;
    const watch = new IntersectionObserver(
      (entries) => {
        const next = new Set(nearNow.current);
        for (const entry of entries) {
          const block = blockOf.current.get(entry.target);
          if (block === undefined) continue;
          if (entry.isIntersecting) next.add(block);
          else if (!entry.target.contains(document.activeElement)) next.delete(block);
        }
        const same = next.size === nearNow.current.size && [...next].every((block) => nearNow.current.has(block));
        if (same) return;
        nearNow.current = next;
        setNear(next);
      },
      { root, rootMargin: '100% 0px' },
    );
    observer.current = watch;
    for (const element of bodies.current.values()) watch.observe(element);
    return () => {
      watch.disconnect();
      observer.current = null;
    };
  }, [watching, table]);

  // The drawn blocks' rows, measured after each change, size the blocks
  // that are not drawn; a new typical row redraws them before they show.
  useLayoutEffect(() => {
    let measured = typical;
    for (const [block, element] of bodies.current) {
      if (!drawn(block) || element.rows.length === 0) continue;
      const height = element.getBoundingClientRect().height / element.rows.length;
      if (height > 0) {
        rowHeight.current.set(block, height);
        measured = height;
      }
    }
    if (Math.abs(measured - typical) > 0.5) setTypical(measured);
  });

  const body = (block: number) => {
    let ref = refs.current.get(block);
    if (!ref) {
      ref = (element) => {
        const previous = bodies.current.get(block);
        if (previous) observer.current?.unobserve(previous);
        if (!element) {
          bodies.current.delete(block);
          return;
        }
        bodies.current.set(block, element);
        blockOf.current.set(element, block);
        observer.current?.observe(element);
      };
      refs.current.set(block, ref);
    }
    return ref;
  };

  return {
    drawn,
    height: (block, rows) => Math.round((rowHeight.current.get(block) ?? typical) * rows),
    body,
  };
}

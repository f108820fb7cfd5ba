// Runs inside the page: finds text that leaves its box, text boxes that lie
// over each other and texts of two elements that touch on one line (a label
// glued to its value). Self-contained, as the browser runs it.
export type LayoutProblem = { kind: 'overflow' | 'overlap' | 'touch'; text: string; other: string };

export function layoutProblems(rootSelector: string): LayoutProblem[] {
  const root = document.querySelector(rootSelector) ?? document.body;
  type Box = { rects: DOMRect[]; element: Element; text: string };
  const boxes: Box[] = [];
  const shown = (element: Element) => {
    if (element.closest('[hidden], option, select, script, style, [aria-hidden="true"]')) return false;
    const style = getComputedStyle(element);
    return style.visibility !== 'hidden' && style.opacity !== '0';
  };
  // Consecutive text nodes of one element read as one text ("Step ", "1", "/3").
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  let run: Text[] = [];
  const flush = () => {
    const texts = run;
    run = [];
    const first = texts.find((t) => /\S/.test(t.data));
    const last = [...texts].reverse().find((t) => /\S/.test(t.data));
    if (!first || !last || !first.parentElement || !shown(first.parentElement)) return;
    const range = document.createRange();
    range.setStart(first, first.data.search(/\S/));
    range.setEnd(last, last.data.replace(/\s+$/, '').length);
    const rects = [...range.getClientRects()].map((r) => visible(r, first.parentElement!)).filter((r) => r.width > 0.5 && r.height > 0.5);
    if (rects.length) boxes.push({ rects, element: first.parentElement, text: range.toString().trim().slice(0, 60) });
  };
  // The part of a text its scrolling containers show: text scrolled out of
  // one is not drawn, so it cannot lie over another.
  function visible(rect: DOMRect, element: Element): DOMRect {
    const { left, right } = rect;
    let { top, bottom } = rect;
    for (let holder = element.parentElement; holder && holder !== document.body; holder = holder.parentElement) {
      const style = getComputedStyle(holder);
      if (!/(auto|scroll)/.test(style.overflowY)) continue;
      const edge = holder.getBoundingClientRect();
      top = Math.max(top, edge.top);
      bottom = Math.min(bottom, edge.bottom);
    }
    return new DOMRect(left, top, right - left, Math.max(0, bottom - top));
  }
  for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
    const previous = run[run.length - 1];
    if (previous && (previous.parentElement !== node.parentElement || previous.nextSibling !== node)) flush();
    run.push(node);
  }
  flush();

  const problems: LayoutProblem[] = [];
  const name = (box: Box) => box.text;
  // A box that draws an edge, or clips, holds its text.
  const holds = (style: CSSStyleDeclaration) =>
    parseFloat(style.borderLeftWidth) > 0 ||
    parseFloat(style.borderTopWidth) > 0 ||
    (style.backgroundColor !== 'rgba(0, 0, 0, 0)' && style.backgroundColor !== 'transparent') ||
    style.backgroundImage !== 'none';
  for (const box of boxes) {
    let reported = false;
    let clipped = false;
    for (let holder: Element | null = box.element; holder && !reported; holder = holder.parentElement) {
      const style = getComputedStyle(holder);
      const scrolls = /(auto|scroll)/.test(style.overflowX + style.overflowY);
      const truncates = style.textOverflow === 'ellipsis' && style.overflowX !== 'visible';
      if (scrolls || truncates) {
        clipped = true;
        break;
      }
      if (!holds(style) && holder !== document.body) {
        if (holder === root) break;
        continue;
      }
      const edge = holder.getBoundingClientRect();
      const left = edge.left + parseFloat(style.borderLeftWidth) - 1;
      const right = edge.right - parseFloat(style.borderRightWidth) + 1;
      const top = edge.top + parseFloat(style.borderTopWidth) - 1;
      const bottom = edge.bottom - parseFloat(style.borderBottomWidth) + 1;
      // The document grows with its content; only its width is fixed.
      const page = holder === document.body || holder === document.documentElement;
      for (const r of box.rects) {
        if (r.left < left || r.right > right || (!page && (r.top < top || r.bottom > bottom))) {
          problems.push({ kind: 'overflow', text: name(box), other: describe(holder) });
          reported = true;
          break;
        }
      }
      if (holder === root) break;
    }
    for (const r of box.rects) {
      if (r.right > document.documentElement.clientWidth + 1 && !reported && !clipped) {
        problems.push({ kind: 'overflow', text: name(box), other: 'the window' });
        break;
      }
    }
  }
  for (let i = 0; i < boxes.length; i += 1) {
    for (let j = i + 1; j < boxes.length; j += 1) {
      const a = boxes[i]!;
      const b = boxes[j]!;
      let found: LayoutProblem['kind'] | null = null;
      for (const p of a.rects) {
        for (const q of b.rects) {
          const across = Math.min(p.right, q.right) - Math.max(p.left, q.left);
          const down = Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top);
          if (across > 2 && down > 2) found = 'overlap';
          else if (!found && down > Math.min(p.height, q.height) / 2 && across > -2) found = 'touch';
        }
      }
      if (found) problems.push({ kind: found, text: name(a), other: name(b) });
    }
  }
  return problems;

  function describe(element: Element): string {
    const classes = [...element.classList].join('.');
    return `${element.tagName.toLowerCase()}${classes ? `.${classes}` : ''}`;
  }
}

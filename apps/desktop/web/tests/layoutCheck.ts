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
  // one is not drawn, so it cannot lie over another; nor is the part of a
  // line cut off by an ellipsis.
  function visible(rect: DOMRect, element: Element): DOMRect {
    let { left, right, top, bottom } = rect;
    for (let holder: Element | null = element; holder && holder !== document.body; holder = holder.parentElement) {
      const style = getComputedStyle(holder);
      const edge = holder.getBoundingClientRect();
      if (style.textOverflow === 'ellipsis' && style.overflowX !== 'visible') {
        left = Math.max(left, edge.left);
        right = Math.min(right, edge.right);
      }
      if (holder === element || !/(auto|scroll)/.test(style.overflowY)) continue;
      top = Math.max(top, edge.top);
      bottom = Math.min(bottom, edge.bottom);
    }
    return new DOMRect(left, top, Math.max(0, right - left), Math.max(0, bottom - top));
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

// Runs inside the page on the radio console: the bar that stays on top once
// the on-air panel has scrolled away is one row, at most a third of the view
// tall and flush with the top of the scrolling box (no strip of passing
// content above it); nothing in the console scrolls in a box of its own; and
// the labels that must read on one line do. Self-contained, as the browser
// runs it.
export type ConsoleProblem = { kind: 'tall' | 'rows' | 'strip' | 'scroll box' | 'wrapped'; text: string };

export function radioConsoleProblems(): ConsoleProblem[] {
  const problems: ConsoleProblem[] = [];
  const root = document.querySelector('.radio-console');
  if (!root) return [{ kind: 'rows', text: 'no radio console' }];
  const label = (element: Element) => (element.textContent ?? '').trim().slice(0, 60) || element.getAttribute('aria-label') || element.className;

  const bar = document.querySelector('.radio-on-air-bar');
  const content = root.closest('.page-content');
  if (bar && content) {
    const box = bar.getBoundingClientRect();
    if (box.height > window.innerHeight / 3) problems.push({ kind: 'tall', text: `${Math.round(box.height)} px in ${window.innerHeight}` });
    const parts = [...bar.children].map((child) => child.getBoundingClientRect()).filter((r) => r.height > 0);
    const top = Math.max(...parts.map((r) => r.top));
    const bottom = Math.min(...parts.map((r) => r.bottom));
    if (top >= bottom) problems.push({ kind: 'rows', text: label(bar) });
    const edge = content.getBoundingClientRect().top + content.clientTop;
    if (Math.abs(box.top - edge) > 1) problems.push({ kind: 'strip', text: `${Math.round(box.top - edge)} px between the bar and the top` });
  }

  for (const element of root.querySelectorAll('*')) {
    if (element.closest('[role="dialog"]')) continue;
    const style = getComputedStyle(element);
    if (/(auto|scroll)/.test(style.overflowY) && element.scrollHeight > element.clientHeight + 1) {
      problems.push({ kind: 'scroll box', text: `${element.className}: ${element.clientHeight} of ${element.scrollHeight} px` });
    }
  }

  // Every button, the duration, size and gain of a media, and the on-air
  // indicator.
  const oneLine = 'button, .media-table tbody td:nth-child(n+3):nth-child(-n+5), .on-air-indicator';
  for (const element of root.querySelectorAll(oneLine)) {
    if (element.closest('[role="dialog"]')) continue;
    const range = document.createRange();
    range.selectNodeContents(element);
    const lines = new Set(
      [...range.getClientRects()].filter((r) => r.width > 0.5 && r.height > 0.5).map((r) => Math.round(r.top + r.height / 2)),
    );
    // Lines whose middles lie within a few pixels are one line of mixed text.
    const sorted = [...lines].sort((a, b) => a - b);
    const distinct = sorted.filter((line, at) => at === 0 || line - sorted[at - 1]! > 4);
    if (distinct.length > 1) problems.push({ kind: 'wrapped', text: label(element) });
  }
  return problems;
}

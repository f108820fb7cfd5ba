// The tour runner: the real page in a sandboxed frame, a spotlight on the
// step's target and a popover with the step's text. Runs on the page's main
// thread; every callback checks `stopped` because the frame outlives nothing.
import type { TourRoute, TourStep } from '../../controller/tourRoutes';
import type { Chapter, TourCatalog } from './catalog/types';
import { button, element } from './dom';
import { popoverPlace, spotlightRect, type Rect } from './placement';

export type TourEngineOptions = {
  catalog: TourCatalog;
  track: string;
  routes: Readonly<Record<string, TourRoute>>;
  chapters: readonly string[];
  persist: (update: { chapter: string; status: 'completed' }) => Promise<void>;
  close: () => void;
  skip: () => void;
  frameUrl: (page: string, chapter: string) => string;
  configureDocument: (doc: Document) => void;
};

// How long a step's target may take to appear, and how often it is sought.
export const TARGET_DEADLINE_MS = 12_000;
export const SEARCH_PERIOD_MS = 80;
const POPOVER_INSET = 16;

const box = (r: DOMRect | Rect): Rect => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });

// The first element matching `selector` that has a layout box and is not
// inside something hidden.
export function findTarget(doc: Document, selector: string): HTMLElement | null {
  for (const node of Array.from(doc.querySelectorAll<HTMLElement>(selector))) {
    if (node.getClientRects().length > 0 && node.closest('[hidden]') === null) return node;
  }
  return null;
}

export function TourEngine(container: HTMLElement, options: TourEngineOptions): () => void {
  const { catalog, routes, chapters } = options;
  const ui = catalog.ui;
  const doc = container.ownerDocument;
  const view = doc.defaultView ?? window;
  const track = catalog.tracks[options.track]?.chapters ?? [];

  // --- elements, built once ---
  const workspace = element(doc, 'div', { class: 'learning-workspace' });
  // Over the frame, so that the sandbox's figures are never taken for the user's own.
  const notice = element(doc, 'p', { class: 'learning-sandbox-notice', role: 'note' }, ui.sandbox_notice);
  const frame = element(doc, 'iframe', {
    class: 'learning-workspace-frame',
    title: ui.workspace,
    sandbox: 'allow-scripts allow-same-origin',
  });
  const spotlight = element(doc, 'div', { class: 'learning-spotlight', 'aria-hidden': 'true' });
  const popover = element(doc, 'section', {
    class: 'learning-popover',
    role: 'region',
    id: 'learning-tour-popover',
    'aria-label': ui.help,
    'aria-labelledby': 'learning-tour-popover learning-tour-heading',
  });
  const actions = element(doc, 'div', { class: 'learning-popover-actions' });
  const badge = element(doc, 'span', { class: 'learning-tour-badge' }, ui.demo_short);
  const skipButton = button(doc, ui.skip_short, { 'aria-label': ui.skip, 'data-tooltip': ui.skip });
  actions.append(badge, skipButton);
  const heading = element(doc, 'h2', { id: 'learning-tour-heading', tabindex: '-1' });
  const body = element(doc, 'p');
  const hint = element(doc, 'p', { class: 'learning-tour-hint' });
  const details = element(doc, 'details', { class: 'learning-tour-details' });
  const error = element(doc, 'p', { class: 'learning-error', role: 'alert' });
  const retry = button(doc, ui.retry);
  const footer = element(doc, 'footer');
  const progressLine = element(doc, 'small');
  const previous = button(doc, ui.previous_step);
  const next = button(doc, ui.continue, { class: 'primary' });
  footer.append(progressLine, previous, next);
  popover.append(actions, heading, body, hint, details, error, retry, footer);
  workspace.append(notice, frame, spotlight, popover);
  container.append(workspace);

  // --- run state ---
  let chapterIndex = 0;
  let stepIndex = 0;
  let target: HTMLElement | null = null;
  let satisfied = false;
  let deadline = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let generation = 0;
  let loaded = false;
  let recording = false;
  let stopped = false;
  let unwatch: (() => void) | null = null;

  const chapterId = () => chapters[chapterIndex]!;
  const route = () => routes[chapterId()]!;
  const step = (): TourStep => route().steps[stepIndex]!;
  const chapter = (): Chapter | undefined => track.find((c) => c.id === chapterId());
  const lastStep = () => stepIndex === route().steps.length - 1;
  const lastChapter = () => chapterIndex === chapters.length - 1;

  const stopWatching = () => {
    unwatch?.();
    unwatch = null;
  };
  const cancelTimer = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  // Buttons styled with a display of their own would show through `hidden`.
  const show = (node: HTMLElement, visible: boolean) => {
    node.hidden = !visible;
    node.style.display = visible ? '' : 'none';
  };

  const updateControls = () => {
    next.disabled = !(target !== null && satisfied && !recording);
    previous.disabled = recording;
    if (target !== null) hint.textContent = satisfied ? '' : ui.interact;
  };

  const place = () => {
    if (stopped || target === null) return;
    const f = box(frame.getBoundingClientRect());
    const spot = spotlightRect(box(target.getBoundingClientRect()), f);
    Object.assign(spotlight.style, {
      left: `${spot.left}px`,
      top: `${spot.top}px`,
      width: `${spot.right - spot.left}px`,
      height: `${spot.bottom - spot.top}px`,
    });
    const at = popoverPlace(spot, popover.offsetWidth, popover.offsetHeight, f);
    popover.style.left = `${at.left}px`;
    popover.style.top = `${at.top}px`;
  };

  const placeAtCorner = () => {
    const w = box(workspace.getBoundingClientRect());
    popover.style.top = `${w.top + POPOVER_INSET}px`;
    popover.style.left = `${w.right - popover.offsetWidth - POPOVER_INSET}px`;
  };

  const buildDetails = (c: Chapter | undefined) => {
    details.open = false;
    details.replaceChildren(element(doc, 'summary', {}, ui.details));
    if (!c) return;
    const list = (items: string[]) => {
      const ul = element(doc, 'ul');
      for (const item of items) ul.append(element(doc, 'li', {}, item));
      return ul;
    };
    details.append(
      element(doc, 'h3', {}, c.title),
      element(doc, 'p', {}, c.summary),
      element(doc, 'p', {}, c.where),
      element(doc, 'h4', {}, ui.steps),
      list(c.steps),
      element(doc, 'h4', {}, ui.tips),
      list(c.tips),
    );
    for (const field of c.demo.fields) {
      const label = element(doc, 'label', {}, field.label);
      const choice = element(doc, 'select');
      field.options.forEach((option, index) => choice.append(element(doc, 'option', { value: String(index) }, option.label)));
      const result = element(doc, 'p', { class: 'learning-result' }, field.options[0]?.result ?? '');
      choice.addEventListener('change', () => {
        result.textContent = field.options[Number(choice.value)]?.result ?? '';
      });
      label.append(choice);
      details.append(label, result);
    }
  };

  const lost = () => {
    stopWatching();
    target = null;
    show(spotlight, false);
    next.disabled = true;
    deadline = Date.now() + TARGET_DEADLINE_MS;
    search();
  };

  const found = (node: HTMLElement) => {
    target = node;
    node.scrollIntoView({ block: 'nearest', inline: 'nearest', behavior: 'instant' });
    show(spotlight, true);
    updateControls();
    place();
    const frameWindow = node.ownerDocument.defaultView;
    const shown = step();
    const shownGeneration = generation;
    const onInteraction = () => {
      if (stopped || shownGeneration !== generation) return;
      satisfied = true;
      updateControls();
      if (shown.event === 'click') {
        setTimeout(() => {
          if (!stopped && shownGeneration === generation && !recording) forward();
        }, 0);
      }
    };
    if (shown.event) node.addEventListener(shown.event, onInteraction);
    const Observer = frameWindow?.ResizeObserver ?? view.ResizeObserver;
    const sized = Observer ? new Observer(() => place()) : null;
    sized?.observe(node);
    const frameDoc = node.ownerDocument;
    frameDoc.addEventListener('scroll', place, true);
    // Fonts arriving late move the target without resizing it.
    frameDoc.fonts?.addEventListener('loadingdone', place);
    const Mutations = frameWindow?.MutationObserver ?? view.MutationObserver;
    const mutations = new Mutations(() => {
      if (!node.isConnected || node.getClientRects().length === 0 || node.closest('[hidden]') !== null) lost();
      else place();
    });
    if (frameDoc.body) {
      mutations.observe(frameDoc.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['open', 'hidden'] });
    }
    unwatch = () => {
      if (shown.event) node.removeEventListener(shown.event, onInteraction);
      sized?.disconnect();
      frameDoc.removeEventListener('scroll', place, true);
      frameDoc.fonts?.removeEventListener('loadingdone', place);
      mutations.disconnect();
    };
    if (shown.event) node.focus({ preventScroll: true });
    else heading.focus({ preventScroll: true });
  };

  function search(): void {
    cancelTimer();
    if (stopped) return;
    const frameDoc = loaded ? frame.contentDocument : null;
    const node = frameDoc ? findTarget(frameDoc, step().target) : null;
    if (node) return found(node);
    if (Date.now() > deadline) {
      error.textContent = ui.target_missing;
      show(error, true);
      hint.textContent = '';
      show(retry, true);
      return;
    }
    timer = setTimeout(search, SEARCH_PERIOD_MS);
  }

  const showStep = (index: number) => {
    stopWatching();
    generation += 1;
    cancelTimer();
    stepIndex = index;
    target = null;
    const current = step();
    satisfied = current.event === undefined;
    show(spotlight, false);
    workspace.dataset.chapter = chapterId();
    workspace.dataset.step = String(index);
    spotlight.dataset.target = current.target;
    spotlight.dataset.event = current.event ?? '';
    const c = chapter();
    const text = catalog.tour[current.text];
    heading.textContent = text ? text.title : (c?.title ?? '');
    body.textContent = text ? text.body : (c?.summary ?? '');
    progressLine.textContent = `${chapterIndex + 1}/${chapters.length} · ${ui.step} ${index + 1}/${route().steps.length}`;
    show(previous, index > 0);
    next.textContent = lastStep() && lastChapter() ? ui.finish : ui.continue;
    next.disabled = true;
    hint.textContent = current.event ? ui.interact : ui.loading;
    show(error, false);
    show(retry, false);
    buildDetails(c);
    deadline = Date.now() + TARGET_DEADLINE_MS;
    placeAtCorner();
    search();
  };

  const startChapter = (index: number) => {
    stopWatching();
    cancelTimer();
    chapterIndex = index;
    loaded = false;
    frame.src = options.frameUrl(route().page, chapterId());
    showStep(0);
  };

  const back = () => {
    if (recording || stopped || stepIndex === 0) return;
    stopWatching();
    cancelTimer();
    frame.contentDocument?.querySelector<HTMLElement>('.modal .row.between button')?.click();
    showStep(stepIndex - 1);
  };

  async function forward(): Promise<void> {
    if (recording || stopped || target === null || !satisfied) return;
    if (!lastStep()) {
      stopWatching();
      cancelTimer();
      showStep(stepIndex + 1);
      return;
    }
    // The chapter is recorded before the run moves on; the step stays shown
    // and watched so a failed recording can be tried again.
    recording = true;
    updateControls();
    try {
      await options.persist({ chapter: chapterId(), status: 'completed' });
      if (stopped) return;
      recording = false;
      if (lastChapter()) options.close();
      else startChapter(chapterIndex + 1);
    } catch {
      if (stopped) return;
      error.textContent = ui.error;
      show(error, true);
    } finally {
      recording = false;
      if (!stopped) updateControls();
    }
  }

  const onLoad = () => {
    if (stopped) return;
    loaded = true;
    const frameDoc = frame.contentDocument;
    if (frameDoc) options.configureDocument(frameDoc);
    search();
  };
  frame.addEventListener('load', onLoad);
  previous.addEventListener('click', back);
  next.addEventListener('click', () => void forward());
  retry.addEventListener('click', () => startChapter(chapterIndex));
  skipButton.addEventListener('click', () => options.skip());
  view.addEventListener('resize', place);
  const popoverSize = view.ResizeObserver ? new view.ResizeObserver(() => place()) : null;
  popoverSize?.observe(popover);

  startChapter(0);

  return () => {
    stopped = true;
    cancelTimer();
    stopWatching();
    frame.removeEventListener('load', onLoad);
    view.removeEventListener('resize', place);
    popoverSize?.disconnect();
    container.replaceChildren();
  };
}

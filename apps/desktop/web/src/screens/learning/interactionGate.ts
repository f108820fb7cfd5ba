// Clicks in the tour's frame on navigation that leads away from the run's
// chapter leave the tutorial for the real application.
import type { TourRoute } from '../../controller/tourRoutes';

type Navigate = (page: string, tab?: string) => void;

// Where a click on an element with this `data-tour` value should lead, or
// null when it belongs to the chapter and goes through to the frame.
export function leavingTo(value: string, route: TourRoute): { page: string; tab?: string } | null {
  if (value.startsWith('nav-')) {
    const page = value.slice('nav-'.length);
    return page === route.page ? null : { page };
  }
  if (value.startsWith('tab-')) {
    const tab = value.slice('tab-'.length);
    return route.tab !== undefined && tab === route.tab ? null : { page: 'settings', tab };
  }
  return null;
}

// Listens in the capture phase of the frame's window. Returns the undo.
export function gateDocument(doc: Document, route: TourRoute, navigate: Navigate): () => void {
  const view = doc.defaultView;
  if (!view) return () => {};
  const onClick = (event: MouseEvent) => {
    // The target lives in the frame's realm, so no instanceof checks.
    const origin = event.target as { closest?: (selector: string) => Element | null } | null;
    const marked = typeof origin?.closest === 'function' ? origin.closest('[data-tour]') : null;
    const value = marked?.getAttribute('data-tour');
    if (!value) return;
    const destination = leavingTo(value, route);
    if (!destination) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    navigate(destination.page, destination.tab);
  };
  view.addEventListener('click', onClick, true);
  return () => view.removeEventListener('click', onClick, true);
}

import { useLayoutEffect, useRef } from 'react';
import { useController } from '../useController';
import { ScreenBoundary } from '../common/ScreenBoundary';
import { ModalLayer } from './ModalLayer';
import { PageArea } from './PageArea';
import { Sidebar } from './Sidebar';
import { SpeakerStrip } from './SpeakerStrip';
import { TransmissionBar } from './TransmissionBar';
import './shell.css';
import './statusPanel.css';

// The signed-in application: sidebar, the status panel above every page,
// the page, and the dialogs over it.
export function ShellScreen() {
  const { controller, state } = useController();
  const main = useRef<HTMLElement>(null);
  // A page opens at its top, not at the scroll offset of the one before it:
  // the content scrolls inside the frame, the document outside it.
  useLayoutEffect(() => {
    main.current?.scrollTo?.({ top: 0 });
    document.scrollingElement?.scrollTo?.({ top: 0 });
  }, [state.page]);
  return (
    <div className="app-shell" data-tutorial={controller.mode.tutorialMode ? 'true' : undefined}>
      <ScreenBoundary resetKeys={[state.organizations, state.user]}>
        <Sidebar />
      </ScreenBoundary>
      <main className="main-content" ref={main}>
        <section className="communication-status-panel panel">
          <ScreenBoundary resetKeys={[state.networks, state.voices]}>
            <TransmissionBar />
            <SpeakerStrip />
          </ScreenBoundary>
        </section>
        <PageArea />
      </main>
      <ScreenBoundary resetKeys={[state.networks, state.settingsNetwork, state.membersNetwork]}>
        <ModalLayer />
      </ScreenBoundary>
    </div>
  );
}

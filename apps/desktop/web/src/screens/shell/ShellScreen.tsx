import { useLayoutEffect, useRef } from 'react';
import { useClientController, useControllerState } from '../useController';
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
  const controller = useClientController();
  const { page, organizations, user, networks, settingsNetwork, membersNetwork } = useControllerState((state) => ({
    page: state.page,
    organizations: state.organizations,
    user: state.user,
    networks: state.networks,
    settingsNetwork: state.settingsNetwork,
    membersNetwork: state.membersNetwork,
  }));
  const main = useRef<HTMLElement>(null);
  // A page opens at its top, not at the scroll offset of the one before it:
  // the content scrolls inside the frame, the document outside it.
  useLayoutEffect(() => {
    main.current?.scrollTo?.({ top: 0 });
    document.scrollingElement?.scrollTo?.({ top: 0 });
  }, [page]);
  return (
    <div className="app-shell" data-tutorial={controller.mode.tutorialMode ? 'true' : undefined}>
      <ScreenBoundary resetKeys={[organizations, user]}>
        <Sidebar />
      </ScreenBoundary>
      <main className="main-content" ref={main}>
        <StatusPanel />
        <PageArea />
      </main>
      <ScreenBoundary resetKeys={[networks, settingsNetwork, membersNetwork]}>
        <ModalLayer />
      </ScreenBoundary>
    </div>
  );
}

// The bar and the strip draw their own parts of the voice state; the panel
// only tries them again when what they draw from changes.
function StatusPanel() {
  const { networks, voices } = useControllerState((state) => ({ networks: state.networks, voices: state.voices }));
  return (
    <section className="communication-status-panel panel">
      <ScreenBoundary resetKeys={[networks, voices]}>
        <TransmissionBar />
        <SpeakerStrip />
      </ScreenBoundary>
    </section>
  );
}

import { useController } from '../useController';
import { ModalLayer } from './ModalLayer';
import { PageArea } from './PageArea';
import { Sidebar } from './Sidebar';
import { SpeakerStrip } from './SpeakerStrip';
import { TransmissionBar } from './TransmissionBar';

// The signed-in application: sidebar, the status panel above every page,
// the page, and the dialogs over it.
export function ShellScreen() {
  const { controller } = useController();
  return (
    <div className="app-shell" data-tutorial={controller.mode.tutorialMode ? 'true' : undefined}>
      <Sidebar />
      <main className="main-content">
        <section className="communication-status-panel panel">
          <TransmissionBar />
          <SpeakerStrip />
        </section>
        <PageArea />
      </main>
      <ModalLayer />
    </div>
  );
}

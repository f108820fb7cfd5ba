// The shared sheet first: the screens' sheets, imported with them, come after it.
import './styles/index.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { NativeBridge } from './bridge/nativeBridge';
import { ClientController } from './controller/ClientController';

const controller = new ClientController({
  bridge: NativeBridge,
  search: window.location.search,
  focusTarget: window,
  document,
});
// Marks for the load benchmark: the controller's first state, and its first
// state holding the native preferences record.
const initial = controller.getState().preferences;
let first = true;
const stopMarking = controller.subscribe(() => {
  if (first) performance.mark('controller-first-state');
  first = false;
  if (controller.getState().preferences !== initial) {
    performance.mark('controller-preferences');
    stopMarking();
  }
});
controller.start();

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App controller={controller} />
    </StrictMode>,
  );
}

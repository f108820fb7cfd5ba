import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { NativeBridge } from './bridge/nativeBridge';
import { ClientController } from './controller/ClientController';
import './styles/index.css';

const controller = new ClientController({
  bridge: NativeBridge,
  search: window.location.search,
  focusTarget: window,
  document,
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

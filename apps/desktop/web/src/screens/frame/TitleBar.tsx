import type { MouseEvent } from 'react';
import { Copy, Minus, Square, X } from 'lucide-react';
import { version } from '../../../package.json';
import { useController } from '../useController';

// The window's own title bar: the window is undecorated.
export function TitleBar() {
  const { controller, state, t } = useController();
  const stop = (event: MouseEvent) => event.stopPropagation();
  return (
    <header
      className="window-titlebar"
      data-zorvel-drag-region=""
      onDoubleClick={() => void controller.windowAction('maximize')}
    >
      <div className="window-title" data-zorvel-drag-region="">
        <img src="/assets/zorvel-mark.png" alt="" draggable={false} />{' '}
        <span data-zorvel-drag-region="">{`ZORVEL · ${version}`}</span>
      </div>
      <div className="window-controls" onDoubleClick={stop}>
        <button
          type="button"
          data-tooltip={t('window_minimize')}
          aria-label={t('window_minimize')}
          onClick={() => void controller.windowAction('minimize')}
        >
          <Minus size={16} />
        </button>
        <button
          type="button"
          data-tooltip={t(state.maximized ? 'window_restore' : 'window_maximize')}
          aria-label={t(state.maximized ? 'window_restore' : 'window_maximize')}
          onClick={() => void controller.windowAction('maximize')}
        >
          {state.maximized ? <Copy size={14} /> : <Square size={13} />}
        </button>
        <button
          type="button"
          className="window-close"
          data-tooltip={t('close')}
          aria-label={t('close')}
          onClick={() => void controller.windowAction('close')}
        >
          <X size={16} />
        </button>
      </div>
    </header>
  );
}

import type { MouseEvent } from 'react';
import { Copy, Minus, Square, X } from 'lucide-react';
import { version } from '../../../package.json';
import { useClientController, useControllerState, useTranslate } from '../useController';

// The window's own title bar: the window is undecorated.
export function TitleBar() {
  const controller = useClientController();
  const t = useTranslate();
  const maximized = useControllerState((state) => state.maximized);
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
          data-tooltip={t(maximized ? 'window_restore' : 'window_maximize')}
          aria-label={t(maximized ? 'window_restore' : 'window_maximize')}
          onClick={() => void controller.windowAction('maximize')}
        >
          {maximized ? <Copy size={14} /> : <Square size={13} />}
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

import { Suspense, lazy, useEffect, useMemo, useState } from 'react';
import { CircleHelp, Minus, Square, X } from 'lucide-react';
import { DEFAULT_PREFERENCES, callNative, errorCode, errorText, inShell } from './nativeBridge';
import { translator } from './translations';

const LearningPanel = lazy(() => import('./LearningPanel'));

type NativeState = { state: 'pending' } | { state: 'ready' } | { state: 'error'; code: string };

type WindowAction = 'minimize' | 'toggleMaximize' | 'close';

// Window buttons reach the shell's window module, loaded on first use.
async function windowAction(action: WindowAction): Promise<void> {
  if (!inShell) return;
  const { getCurrentWindow } = await import('./window');
  await getCurrentWindow()[action]();
}

export function App() {
  const language = DEFAULT_PREFERENCES.language;
  const t = useMemo(() => translator(language), [language]);
  const [native, setNative] = useState<NativeState>({ state: 'pending' });
  const [helpOpen, setHelpOpen] = useState(false);

  useEffect(() => {
    let live = true;
    callNative('wait_for_native').then(
      () => live && setNative({ state: 'ready' }),
      (failure: unknown) => live && setNative({ state: 'error', code: errorCode(failure) }),
    );
    return () => {
      live = false;
    };
  }, []);

  const status =
    native.state === 'ready'
      ? t('native_ready')
      : native.state === 'error'
        ? errorText(native.code, language)
        : t('native_connecting');

  const run = (action: WindowAction) => () => {
    windowAction(action).catch(() => {});
  };

  return (
    <div className="window-frame">
      <header className="title-bar">
        <div className="title-drag" data-zorvel-drag-region="">
          <img className="title-mark" src="/assets/zorvel-mark.png" alt="" draggable={false} />
          <span className="title-name">ZORVEL</span>
        </div>
        <div className="window-controls">
          <button type="button" className="window-button" aria-label={t('help_tutorials')} onClick={() => setHelpOpen((open) => !open)}>
            <CircleHelp size={15} />
          </button>
          <button type="button" className="window-button" aria-label={t('window_minimize')} onClick={run('minimize')}>
            <Minus size={15} />
          </button>
          <button type="button" className="window-button" aria-label={t('window_maximize')} onClick={run('toggleMaximize')}>
            <Square size={13} />
          </button>
          <button type="button" className="window-button window-close" aria-label={t('close')} onClick={run('close')}>
            <X size={15} />
          </button>
        </div>
      </header>
      <main className="placeholder">
        <img className="placeholder-mark" src="/assets/zorvel-mark.png" alt="ZORVEL" />
        <p className="placeholder-tagline">{t('voice_only')}</p>
        <p id="native-status" className="native-status" data-state={native.state} role="status">
          {status}
        </p>
        {helpOpen && (
          <Suspense fallback={<p className="placeholder-tagline">{`${t('help_tutorials')}…`}</p>}>
            <LearningPanel t={t} onClose={() => setHelpOpen(false)} />
          </Suspense>
        )}
      </main>
    </div>
  );
}

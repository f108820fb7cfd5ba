import { Suspense, lazy } from 'react';
import { chooseScreen } from '../../controller/derived';
import { SetupScreen } from '../setup/SetupScreen';
import { ShellScreen } from '../shell/ShellScreen';
import { SignInScreen } from '../sign-in/SignInScreen';
import { StoreMigrationNotice } from '../store-migration/StoreMigrationNotice';
import { UpdateSplash } from '../update-splash/UpdateSplash';
import { useController } from '../useController';
import { TitleBar } from './TitleBar';

// Help and tours come in their own chunk, fetched when first shown.
const LearningPanel = lazy(() => import('../learning/LearningPanel'));

// The main window's content: title bar, the chosen screen, the update splash
// and the store-migration notice.
export function Frame() {
  const { controller, state, t } = useController();
  const { mode } = controller;
  const screen = chooseScreen(state, mode);
  if (screen === 'overlay') return null;
  const titleBar = mode.nativeAvailable;
  return (
    <div className={titleBar ? 'desktop-frame' : undefined} data-screen={screen}>
      {titleBar && <TitleBar />}
      {screen === 'learning' && (
        <Suspense fallback={<p role="status">{`${t('help_tutorials')}…`}</p>}>
          <LearningPanel key={state.user?.id} t={t} onClose={() => controller.setView({ learning: null })} />
        </Suspense>
      )}
      {screen === 'sign-in' && <SignInScreen />}
      {screen === 'setup' && <SetupScreen />}
      {screen === 'shell' && <ShellScreen />}
      <UpdateSplash />
      <StoreMigrationNotice ready={state.audioStatus === 'ready'} t={t} bridge={controller.bridge} />
    </div>
  );
}

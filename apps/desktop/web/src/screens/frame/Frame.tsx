import { chooseScreen } from '../../controller/derived';
import { SetupScreen } from '../setup/SetupScreen';
import { ConnectingScreen } from '../sign-in/ConnectingScreen';
import { ShellScreen } from '../shell/ShellScreen';
import { SignInScreen } from '../sign-in/SignInScreen';
import { StoreMigrationNotice } from '../store-migration/StoreMigrationNotice';
import { UpdateSplash } from '../update-splash/UpdateSplash';
import { LearningHost } from '../learning/LearningHost';
import { OverlayHud } from '../overlay-hud/OverlayHud';
import { useClientController, useControllerState, useTranslate } from '../useController';
import { ScreenBoundary } from '../common/ScreenBoundary';
import { Tooltips } from '../common/Tooltips';
import { TitleBar } from './TitleBar';
import './frame.css';

// The main window's content: title bar, the chosen screen, the update splash
// and the store-migration notice.
export function Frame() {
  const controller = useClientController();
  const t = useTranslate();
  const { mode } = controller;
  const { screen, user, organizations, networks, ready } = useControllerState((state) => ({
    screen: chooseScreen(state, mode),
    user: state.user,
    organizations: state.organizations,
    networks: state.networks,
    ready: state.audioStatus === 'ready',
  }));
  if (screen === 'overlay') return <OverlayHud />;
  const titleBar = mode.nativeAvailable;
  return (
    <div className={titleBar ? 'desktop-frame' : undefined} data-screen={screen}>
      {titleBar && <TitleBar />}
      <ScreenBoundary resetKeys={[screen, user, organizations, networks]}>
        {screen === 'learning' && <LearningHost />}
        {screen === 'connecting' && <ConnectingScreen />}
        {screen === 'sign-in' && <SignInScreen />}
        {screen === 'setup' && <SetupScreen />}
        {screen === 'shell' && <ShellScreen />}
      </ScreenBoundary>
      <UpdateSplash />
      <Tooltips />
      <StoreMigrationNotice ready={ready} t={t} bridge={controller.bridge} />
    </div>
  );
}

import { NetworkMembersModal } from '../networks/NetworkMembersModal';
import { NetworkSettingsModal } from '../networks/NetworkSettingsModal';
import { BindingCaptureModal } from '../setup/BindingCaptureModal';
import { useControllerState } from '../useController';

// The shell's dialogs; several can be open together and stack in this order.
export function ModalLayer() {
  // Each dialog draws the whole state, so it is drawn only while open.
  const { capturing, settings, members } = useControllerState((state) => ({
    capturing: state.bindingCapture !== null,
    settings: state.settingsNetwork !== null,
    members: state.membersNetwork !== null,
  }));
  return (
    <>
      {capturing && <BindingCaptureModal />}
      {settings && <NetworkSettingsModal />}
      {members && <NetworkMembersModal />}
    </>
  );
}

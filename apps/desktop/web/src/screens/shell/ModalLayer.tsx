import { NetworkMembersModal } from '../networks/NetworkMembersModal';
import { NetworkSettingsModal } from '../networks/NetworkSettingsModal';
import { BindingCaptureModal } from '../setup/BindingCaptureModal';
import { useController } from '../useController';

// The shell's dialogs; several can be open together and stack in this order.
export function ModalLayer() {
  const { state } = useController();
  return (
    <>
      {state.bindingCapture && <BindingCaptureModal />}
      <NetworkSettingsModal />
      <NetworkMembersModal />
    </>
  );
}

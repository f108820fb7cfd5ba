// The shell chrome's own actions: microphone and sound, compact mode,
// sign-out and leaving an invitation space.
import type { Preferences } from '../bridge/preferences';
import { removeBinding } from './bindings';
import type { ControllerCore } from './core';
import type { SessionFlow } from './session';
import type { BindingSlot } from './state';

export class ShellActions {
  constructor(
    private readonly core: ControllerCore,
    private readonly session: SessionFlow,
  ) {}

  // Every mute call stops push-to-talk on the native side.
  toggleMute = (): Promise<void> =>
    this.core.runBusy(async () => {
      const { microphoneMuted, deafened } = this.core.state;
      await this.core.bridge.callNative('mute', { microphone: !microphoneMuted, deafen: deafened });
      this.core.set({ microphoneMuted: !microphoneMuted, transmitting: null });
    });

  toggleDeafen = (): Promise<void> =>
    this.core.runBusy(async () => {
      const { microphoneMuted, deafened } = this.core.state;
      await this.core.bridge.callNative('mute', { microphone: microphoneMuted, deafen: !deafened });
      this.core.set({ deafened: !deafened });
    });

  toggleCompact = (): Promise<void> =>
    this.core.runBusy(() => {
      const preferences = this.core.state.preferences;
      return this.core.savePreferences({ ...preferences, compact: !preferences.compact });
    });

  // The native side disconnects the rooms and forgets the stored sign-in.
  signOut = (): Promise<void> =>
    this.core.runBusy(async () => {
      await this.core.bridge.callNative('logout');
      // The list is unknown again, not empty: the saved active network is kept
      // for the next sign-in. Nothing measured for this session stays shown.
      this.core.set({ user: null, networks: [], networksKnown: false, diagnostics: null, microphoneOpen: null });
    });

  // Not through runBusy: nothing is shown when it fails.
  leaveInvitation = async (): Promise<void> => {
    const record: Preferences = {
      ...this.core.state.preferences,
      open_zorvel_token: null,
      organization: null,
      active_network: null,
      operation: null,
    };
    try {
      await this.core.storePreferences(record);
      await this.session.loadSession();
    } catch {
      // The sign-in screen or the space stays as it is.
    }
  };

  removeBinding = (action: string, slot: BindingSlot): Promise<void> => {
    const preferences = this.core.state.preferences;
    const bindings = removeBinding(preferences.bindings, action, slot);
    if (bindings.length === preferences.bindings.length) return Promise.resolve();
    return this.core.runBusy(() => this.core.savePreferences({ ...preferences, bindings }));
  };
}

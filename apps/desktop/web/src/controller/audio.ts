// The audio operations of the screens: devices, the microphone test, the
// capture settings being edited and previewed, and playback volumes.
import { DEFAULT_NETWORK_SETTINGS } from '../bridge/defaults';
import { errorCode } from '../bridge/nativeBridge';
import type { Dsp, NetworkSettings } from '../bridge/preferences';
import type { AudioDevice } from '../bridge/records';
import type { ControllerCore } from './core';

export const SETTINGS_SAVED_MS = 2_400;

export class AudioOperations {
  private savedTimer: ReturnType<typeof setTimeout> | null = null;
  // Participant-volume calls reach the native side in the order of the changes.
  private volumeChain: Promise<unknown> = Promise.resolve();

  constructor(private readonly core: ControllerCore) {}

  stop(): void {
    if (this.savedTimer !== null) clearTimeout(this.savedTimer);
    this.savedTimer = null;
  }

  refreshAudioDevices = async (): Promise<void> => {
    const audioDevices = await this.core.bridge.callNative<AudioDevice[]>('audio_devices');
    this.core.setFetched({ audioDevices });
  };

  withMicrophoneAccess = async <T>(pending: Promise<T>): Promise<T> => {
    try {
      const reply = await pending;
      this.core.set({ microphoneAccessDenied: false });
      return reply;
    } catch (failure) {
      if (errorCode(failure) === 'audio_device_unavailable') this.core.set({ microphoneAccessDenied: false });
      throw failure;
    }
  };

  applyAudioDevices = async (): Promise<void> => {
    const { core } = this;
    if (core.state.microphoneTest) {
      await core.bridge.callNative('microphone_test', { enabled: false });
      core.set({ microphoneTest: false });
    }
    const { input, output } = core.state.preferences;
    await this.withMicrophoneAccess(core.bridge.callNative('configure_audio', { input, output }));
  };

  // The microphone self-monitor; switching it on needs both devices.
  setMicrophoneTest = async (enabled: boolean): Promise<void> => {
    const call = this.core.bridge.callNative('microphone_test', { enabled });
    await (enabled ? this.withMicrophoneAccess(call) : call);
    this.core.set({ microphoneTest: enabled });
  };

  previewDsp = (change: Partial<Dsp>): void => {
    const { core } = this;
    const editedDsp = { ...core.state.editedDsp, ...change };
    core.previewing = true;
    core.set({ editedDsp });
    core.bridge.callNative('preview_dsp', { value: editedDsp }).catch(core.reportError);
  };

  saveSettings = async (): Promise<void> => {
    const { core } = this;
    const { settingsTab, preferences, editedDsp } = core.state;
    const audio = settingsTab === 'audio';
    await core.savePreferences(audio ? { ...preferences, dsp: editedDsp } : preferences);
    if (audio) core.previewing = false;
    core.set({ settingsSaved: true });
    if (this.savedTimer !== null) clearTimeout(this.savedTimer);
    this.savedTimer = setTimeout(() => {
      this.savedTimer = null;
      core.set({ settingsSaved: false });
    }, SETTINGS_SAVED_MS);
  };

  updateNetworkSettings = (bindingKey: string, change: Partial<NetworkSettings>): Promise<void> => {
    const preferences = this.core.state.preferences;
    const entry = preferences.network_settings[bindingKey] ?? DEFAULT_NETWORK_SETTINGS;
    return this.core.savePreferences({
      ...preferences,
      network_settings: { ...preferences.network_settings, [bindingKey]: { ...entry, ...change } },
    });
  };

  // The native command stores the volume itself; the page only keeps its copy.
  setParticipantVolume = (participantId: string, gain: number): void => {
    const { core } = this;
    if (!Number.isFinite(gain)) return;
    const clamped = Math.min(2, Math.max(0, gain));
    const volumes = { ...core.state.preferences.participant_volumes };
    if (clamped === 1) delete volumes[participantId];
    else volumes[participantId] = clamped;
    core.set((state) => ({ preferences: { ...state.preferences, participant_volumes: volumes } }));
    this.volumeChain = this.volumeChain
      .then(
        () => undefined,
        () => undefined,
      )
      .then(() => core.bridge.callNative('set_participant_volume', { participantId, gain: clamped }))
      .catch(core.reportError);
  };
}

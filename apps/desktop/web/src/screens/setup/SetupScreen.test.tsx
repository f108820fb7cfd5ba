import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { DEFAULT_PREFERENCES } from '../../bridge/defaults';
import type { Binding, Preferences } from '../../bridge/preferences';
import { fail } from '../../sandbox/recordingBridge';
import { drawPage, settleDom } from '../testing';

afterEach(() => cleanup());

const key = (code: number, extra: Partial<Binding> = {}): Binding => ({
  action: 'common',
  device: 'kbd0',
  code,
  modifiers: [],
  shortcut: null,
  ...extra,
});

// The native side with one organisation, whose setup is not completed yet.
const firstRun = (change: Partial<Preferences> = {}) =>
  drawPage('native', '', (bridge) =>
    bridge.on('preferences', { ...structuredClone(DEFAULT_PREFERENCES), setup_completed: false, ...change }),
  );
const slots = () => [...document.querySelectorAll('.binding-slot')] as HTMLElement[];
const slotButton = (slot: number) => slots()[slot]?.querySelector('.binding-control button') as HTMLButtonElement;

describe('the first-run setup', () => {
  it.each(['Ready →', 'Skip for now'])(
    'shows after the organisation is chosen, and "%s" completes it and opens the chosen devices',
    async (name) => {
      const { bridge, controller } = await firstRun();
      expect(document.querySelector('main.setup .eyebrow')?.textContent).toBe('01 / 02 · Tutorial_Org-314');
      fireEvent.change(document.querySelector('select[data-tour="input"]')!, { target: { value: 'tutorial-mic' } });
      bridge.calls.length = 0;
      await act(async () => {
        fireEvent.click(screen.getByRole('button', { name }));
      });
      await settleDom();
      expect(bridge.log((k) => k === 'save_preferences' || k === 'configure_audio')).toEqual([
        'save_preferences',
        'configure_audio',
      ]);
      expect(bridge.argsOf('save_preferences')[0]?.value).toMatchObject({ setup_completed: true, input: 'tutorial-mic' });
      expect(bridge.argsOf('configure_audio')).toEqual([{ input: 'tutorial-mic', output: null }]);
      expect(document.querySelector('.app-shell')).not.toBeNull();
      controller.stop();
    },
  );

  it('leaves for the shell when a chosen device cannot open, and says so there', async () => {
    const { bridge, controller } = await firstRun({ output: 'gone-headset' });
    bridge.on('configure_audio', fail('audio_device_unavailable'));
    bridge.calls.length = 0;
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Ready →' }));
    });
    await settleDom();
    expect(bridge.argsOf('save_preferences')[0]?.value).toMatchObject({ setup_completed: true });
    expect(document.querySelector('.app-shell')).not.toBeNull();
    expect(controller.state.error).toBe('audio_device_unavailable');
    controller.stop();
  });

  it('keeps a saved device the sound server lost, and only sends devices on apply', async () => {
    const { bridge, controller } = await firstRun({ input: 'usb-7' });
    const input = document.querySelector('select[data-tour="input"]') as HTMLSelectElement;
    expect([...input.options].map((option) => option.textContent)).toEqual([
      'System default',
      'Device unavailable · usb-7',
      'Tutorial microphone',
    ]);
    expect(input.value).toBe('usb-7');
    bridge.calls.length = 0;
    fireEvent.change(input, { target: { value: '' } });
    expect(controller.state.preferences.input).toBeNull();
    expect(bridge.log((k) => k !== 'connection_quality' && k !== 'audio_devices')).toEqual([]);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Test the microphone' }));
    });
    expect(screen.getByRole('button', { name: 'Stop the test' }).className).toBe('primary');
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Apply audio devices' }));
    });
    expect(bridge.log((k) => k === 'microphone_test' || k === 'configure_audio')).toEqual([
      'microphone_test',
      'microphone_test',
      'configure_audio',
    ]);
    expect(bridge.argsOf('configure_audio')).toEqual([{ input: null, output: null }]);
    expect(screen.getByRole('button', { name: 'Test the microphone' })).toBeTruthy();
    controller.stop();
  });

  it('captures into the slots, offers the secondary only after a primary, and removes', async () => {
    const { bridge, controller } = await firstRun();
    expect(slots().map((slot) => slot.textContent)).toEqual(['PrimaryNot bound', 'SecondaryNot bound']);
    expect(slotButton(1).disabled).toBe(true);
    bridge.on('capture_binding', null);
    await act(async () => {
      fireEvent.click(slotButton(0));
    });
    expect(slotButton(0).textContent).toBe('Press a button…');
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeTruthy();
    bridge.calls.length = 0;
    act(() => bridge.emit('binding-captured', { device: 'kbd0', code: 57, device_name: 'Keyboard', key_name: 'Space' }));
    await settleDom();
    expect(bridge.log()).toContain('save_preferences');
    expect(slotButton(0).textContent).toBe('Keyboard · Space');
    expect(slotButton(1).disabled).toBe(false);
    act(() =>
      controller.editPreferences({
        bindings: [key(57, { device_name: 'Keyboard', key_name: 'Space' }), key(30, { modifier_names: ['Ctrl'] })],
      }),
    );
    expect(slotButton(1).textContent).toBe('kbd0 · Ctrl + 30');
    bridge.calls.length = 0;
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Remove this shortcut · Primary' }));
    });
    expect(bridge.argsOf('save_preferences')[0]?.value).toMatchObject({ bindings: [key(30, { modifier_names: ['Ctrl'] })] });
    expect(slotButton(0).textContent).toBe('kbd0 · Ctrl + 30');
    controller.stop();
  });

  it('keeps a capture across the setup, so the shell opens with its dialog', async () => {
    const { bridge, controller } = await firstRun();
    bridge.on('capture_binding', null);
    await act(async () => {
      fireEvent.click(slotButton(0));
    });
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Skip for now' }));
    });
    await settleDom();
    const dialog = screen.getByRole('dialog');
    expect(dialog.getAttribute('aria-labelledby')).toBe('binding-title');
    expect(dialog.textContent).toContain('Common PTT · Primary');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Cancel' }));
    bridge.calls.length = 0;
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    });
    expect(bridge.argsOf('capture_binding')).toEqual([{ enabled: false }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    controller.stop();
  });
});

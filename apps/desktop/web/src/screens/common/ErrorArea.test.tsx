import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { fail } from '../../sandbox/recordingBridge';
import { drawPage } from '../testing';

afterEach(() => cleanup());

const signedOut = (bridge: { on: (key: string, answer: unknown) => unknown }) => bridge.on('api GET /me', fail('session_required'));

describe('ErrorArea', () => {
  it('shows an error line that the close button clears', async () => {
    const { controller } = await drawPage('native', '', signedOut);
    act(() => controller.reportError('tx_denied'));
    expect(screen.getByRole('alert').textContent).toContain('You cannot transmit on this network.');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('alert')).toBeNull();
    controller.stop();
  });

  it('shows the microphone banner instead of a device error, and retries through the devices', async () => {
    const { bridge, controller } = await drawPage('native', '', signedOut);
    act(() => {
      controller.reportError('microphone_access_denied');
      controller.reportError('audio_device_unavailable');
    });
    expect(screen.getAllByRole('alert')).toHaveLength(1);
    expect(screen.getByRole('alert').className).toBe('error stack');
    bridge.calls.length = 0;
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Try the microphone again' }));
    });
    expect(bridge.log((key) => key !== 'connection_quality')).toEqual(['configure_audio', 'audio_devices']);
    expect(screen.queryByRole('alert')).toBeNull();
    controller.stop();
  });
});

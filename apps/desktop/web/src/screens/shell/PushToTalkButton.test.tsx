import { act, cleanup, fireEvent } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fail } from '../../sandbox/recordingBridge';
import { drawPage, settleDom } from '../testing';

afterEach(() => cleanup());

const tutorial = () => drawPage('tutorial', '?tutorial=1');
const button = () => document.querySelector('[data-tour="ptt"]') as HTMLButtonElement;
const presses = (bridge: { argsOf: (key: string) => Record<string, unknown>[] }) =>
  bridge.argsOf('ptt').map((args) => args.pressed);

describe('the on-screen push-to-talk', () => {
  it('captures the pointer, so a drag off the button and a release outside still release', async () => {
    const { bridge, controller } = await tutorial();
    const capture = vi.fn();
    button().setPointerCapture = capture;
    bridge.calls.length = 0;
    await act(async () => {
      fireEvent.pointerDown(button(), { pointerId: 7 });
    });
    expect(capture).toHaveBeenCalledWith(7);
    expect(button().classList.contains('transmitting')).toBe(true);
    expect(button().textContent).toContain('Transmitting');
    // With the pointer captured, the browser delivers the release to the button.
    await act(async () => {
      fireEvent.pointerLeave(button(), { pointerId: 7 });
      fireEvent.pointerUp(button(), { pointerId: 7 });
    });
    expect(presses(bridge)).toEqual([true, false]);
    expect(button().classList.contains('transmitting')).toBe(false);
    await act(async () => {
      fireEvent.pointerDown(button(), { pointerId: 8 });
      fireEvent.pointerCancel(button(), { pointerId: 8 });
    });
    expect(presses(bridge)).toEqual([true, false, true, false]);
    controller.stop();
  });

  it('sends one press for a held key, whatever its repeats, and one release', async () => {
    const { bridge, controller } = await tutorial();
    bridge.calls.length = 0;
    for (const key of [' ', 'Enter']) {
      const down = fireEvent.keyDown(button(), { key });
      fireEvent.keyDown(button(), { key, repeat: true });
      fireEvent.keyDown(button(), { key, repeat: true });
      const up = fireEvent.keyUp(button(), { key });
      // false: the default action (a click) was suppressed.
      expect([down, up]).toEqual([false, false]);
    }
    fireEvent.keyDown(button(), { key: 'a' });
    await settleDom();
    expect(presses(bridge)).toEqual([true, false, true, false]);
    controller.stop();
  });

  it('releases when the button loses the focus', async () => {
    const { bridge, controller } = await tutorial();
    bridge.calls.length = 0;
    fireEvent.keyDown(button(), { key: ' ' });
    fireEvent.blur(button());
    await settleDom();
    expect(presses(bridge)).toEqual([true, false]);
    controller.stop();
  });

  it('sends press and release in input order without waiting for a reply, and shows a refusal', async () => {
    const { bridge, controller } = await tutorial();
    const press = bridge.hold('ptt');
    bridge.on('ptt', () => press.promise, fail('tx_denied'));
    bridge.calls.length = 0;
    fireEvent.pointerDown(button());
    fireEvent.pointerUp(button());
    // The press has no reply yet; the release went out all the same.
    expect(presses(bridge)).toEqual([true, false]);
    expect(controller.state.busy).toBe(false);
    await act(async () => press.resolve(null));
    await settleDom();
    expect(controller.state.error).toBe('tx_denied');
    controller.stop();
  });

  it.each([
    { name: 'without an active network', change: { active_network: null }, label: 'Receive only', line: 'No active network' },
    { name: 'on a receive-only network', tx: false, label: 'Receive only', line: 'RX' },
    { name: 'with the microphone muted in the page', muted: true, label: 'Push to talk', line: 'RX / TX' },
  ])('is disabled $name', async ({ change, tx, muted, label, line }) => {
    const { bridge, controller } = await tutorial();
    act(() => {
      if (change) controller.editPreferences(change);
      if (tx === false) bridge.emit('networks-updated', controller.state.networks.map((n) => ({ ...n, tx: false })));
      if (muted) controller.setView({ microphoneMuted: true });
    });
    expect(button().disabled).toBe(true);
    expect(button().textContent).toContain(label);
    expect(document.querySelector('.transmission-network small')?.textContent).toBe(line);
    controller.stop();
  });
});

import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { deferred, fail } from '../../sandbox/recordingBridge';
import { drawPage } from '../testing';

afterEach(() => cleanup());

const signedOut = (bridge: { on: (key: string, ...answers: unknown[]) => unknown }) =>
  bridge.on('api GET /me', fail('session_required'));

describe('UpdateSplash', () => {
  it('covers the screens while the start-up check runs, without a way to close it', async () => {
    const check = deferred();
    const { controller } = await drawPage('native', '', (bridge) => {
      signedOut(bridge);
      bridge.on('check_update', () => check.promise);
    });
    const dialog = screen.getByRole('dialog', { name: 'Check for updates' });
    expect(dialog.querySelector('h2')?.textContent).toBe('Checking for an update…');
    expect(dialog.querySelectorAll('button')).toHaveLength(0);
    await act(async () => check.resolve({ available: false }));
    expect(screen.queryByRole('dialog')).toBeNull();
    controller.stop();
  });

  it.each([
    { status: 'available', version: '0.8.0', heading: 'A new version of ZORVEL is available', buttons: ['Install and restart', 'Later'] },
    { status: 'none', version: null, heading: 'ZORVEL is up to date', buttons: ['Close'] },
    { status: 'error', version: null, heading: 'The update check failed', buttons: ['Close'] },
  ])('in status $status shows "$heading"', async ({ status, version, heading, buttons }) => {
    const { bridge, controller } = await drawPage('native', '', signedOut);
    bridge.on('check_update', status === 'error' ? fail('update_unavailable') : { available: status === 'available', version });
    await act(() => controller.checkForUpdate());
    const dialog = screen.getByRole('dialog');
    expect(dialog.querySelector('h2')?.textContent).toBe(heading);
    expect(dialog.querySelector('p.muted')?.textContent ?? null).toBe(version);
    expect([...dialog.querySelectorAll('button')].map((b) => b.textContent)).toEqual(buttons);
    fireEvent.click(within(dialog).getByRole('button', { name: buttons.at(-1) }));
    expect(controller.state.updateStatus).toBe('idle');
    controller.stop();
  });

  // A system package or a build tree cannot replace itself: the splash, the
  // header's notice and the updates tab say how to update instead of offering
  // an installation that would be refused.
  it('offers no installation where this installation cannot replace itself', async () => {
    const { bridge, controller } = await drawPage('native', '', signedOut);
    bridge.on('check_update', { available: true, installable: false, version: '0.8.0' });
    await act(() => controller.checkForUpdate());
    const dialog = screen.getByRole('dialog');
    expect(dialog.querySelector('h2')?.textContent).toBe('A new version of ZORVEL is available');
    expect(dialog.textContent).toContain('update it with your system’s package manager');
    expect([...dialog.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Later']);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Later' }));
    expect(screen.queryByRole('button', { name: /Install and restart/ })).toBeNull();
    bridge.on('check_update', { available: true, installable: true, version: '0.8.0' });
    await act(() => controller.checkForUpdate());
    expect(within(screen.getByRole('dialog')).getByRole('button', { name: 'Install and restart' })).toBeTruthy();
    controller.stop();
  });

  it('shows the download as far as its size is known', async () => {
    const { bridge, controller } = await drawPage('native', '', (bridge) => {
      signedOut(bridge);
      bridge.on('install_update', () => new Promise(() => {}));
    });
    act(() => void controller.installUpdate());
    const bar = () => screen.getByRole('dialog').querySelector('progress') as HTMLProgressElement;
    expect(bar().hasAttribute('max')).toBe(false);
    act(() => bridge.emit('update-progress', { phase: 'downloading', downloaded: 300, total: 1200 }));
    expect([bar().max, bar().value]).toEqual([1200, 300]);
    act(() => bridge.emit('update-progress', { phase: 'installing', downloaded: 0, total: null }));
    expect(screen.getByRole('dialog').querySelector('h2')?.textContent).toBe('Installing the update…');
    controller.stop();
  });
});

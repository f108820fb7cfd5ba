import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { translator } from '../../i18n/table';
import { fail, RecordingBridge } from '../../sandbox/recordingBridge';
import { StoreMigrationNotice } from './StoreMigrationNotice';

const t = translator('en');
let frames: FrameRequestCallback[] = [];

beforeEach(() => {
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
  vi.stubGlobal('cancelAnimationFrame', (id: number) => {
    frames[id - 1] = () => {};
  });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const runFrames = () =>
  act(() => {
    for (const frame of frames.splice(0)) frame(0);
  });

async function notice(phase: unknown, ready = false, prepare: (bridge: RecordingBridge) => void = () => {}) {
  const bridge = new RecordingBridge('native');
  bridge.on('store_migration_status', phase);
  prepare(bridge);
  const view = render(<StoreMigrationNotice ready={ready} t={t} bridge={bridge} />);
  await act(async () => {});
  return { bridge, view };
}

describe('StoreMigrationNotice', () => {
  it.each([{ phase: 'unsupported' }, { phase: 'store' }, { phase: undefined }, { phase: fail('store_migration_unavailable') }])(
    'shows nothing for $phase',
    async ({ phase }) => {
      const { view } = await notice(phase === undefined ? {} : typeof phase === 'string' ? { phase } : phase);
      expect(view.container.innerHTML).toBe('');
    },
  );

  it('never asks in tutorial mode', async () => {
    const bridge = new RecordingBridge('tutorial');
    render(<StoreMigrationNotice ready t={t} bridge={bridge} />);
    await act(async () => {});
    expect(bridge.log()).toEqual([]);
  });

  it('confirms "verifying" once, on the next frame after the page is ready', async () => {
    const { bridge, view } = await notice({ phase: 'verifying' });
    runFrames();
    expect(bridge.log()).toEqual(['store_migration_status']);
    view.rerender(<StoreMigrationNotice ready t={t} bridge={bridge} />);
    runFrames();
    view.rerender(<StoreMigrationNotice ready t={t} bridge={bridge} />);
    runFrames();
    expect(bridge.log()).toEqual(['store_migration_status', 'store_migration_ready']);
    expect(screen.getByRole('status').textContent).toBe(t('store_migration_wait'));
  });

  it('installs, hands over, and ends failed when a step fails', async () => {
    const { bridge } = await notice({ phase: 'offer' }, false, (bridge) => {
      bridge.on('store_migration_begin', { phase: 'installed' });
      bridge.on('store_migration_handoff', fail('store_migration_unavailable'));
    });
    expect(screen.getByRole('status').textContent).toBe(t('store_migration_offer'));
    fireEvent.click(screen.getByRole('button', { name: t('store_migration_title') }));
    const dialog = screen.getByRole('dialog', { name: t('store_migration_title') });
    expect(dialog.textContent).toContain(t('store_migration_consent'));
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: t('store_migration_install') }));
    });
    expect(bridge.log()).toEqual(['store_migration_status', 'store_migration_begin', 'store_migration_handoff']);
    expect(screen.getByRole('dialog').textContent).toContain(t('store_migration_failed'));
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: t('store_migration_open') }));
    });
    expect(screen.getByRole('button', { name: t('store_migration_continue') })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: t('later') }));
    fireEvent.click(screen.getByRole('button', { name: t('close') }));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('offers no switch once complete', async () => {
    await notice({ phase: 'complete' });
    expect(screen.getByRole('status').textContent).toBe(t('store_migration_complete'));
    expect(screen.queryByRole('button', { name: t('store_migration_title') })).toBeNull();
  });
});

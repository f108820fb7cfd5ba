import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import type { ShellInterface } from './shell';

async function renderApp() {
  vi.resetModules();
  const { App } = await import('./App');
  render(<App />);
  return document.getElementById('native-status');
}

describe('placeholder screen', () => {
  afterEach(() => {
    cleanup();
    delete window.__ZORVEL_SHELL__;
    delete window.__ZORVEL__;
  });

  function shellAnswering(wait: () => Promise<unknown>): ShellInterface {
    return {
      invoke: vi.fn((command: string) => (command === 'wait_for_native' ? wait() : Promise.resolve(null))),
      listen: vi.fn(() => Promise.resolve(() => {})),
      windowLabel: 'main',
    };
  }

  it.each([
    { name: 'ready native side', wait: () => Promise.resolve(null), state: 'ready', text: 'Native core ready' },
    {
      name: 'native side that did not start',
      wait: () => Promise.reject('native_startup_timeout'),
      state: 'error',
      text: 'Zorvel did not finish starting. Restart the application.',
    },
  ])('shows a $name', async ({ wait, state, text }) => {
    window.__ZORVEL_SHELL__ = true;
    window.__ZORVEL__ = shellAnswering(wait);
    const status = await renderApp();
    await waitFor(() => expect(status?.dataset.state).toBe(state));
    expect(status?.textContent).toBe(text);
  });

  it('asks for the desktop app in a plain browser', async () => {
    const status = await renderApp();
    await waitFor(() => expect(status?.dataset.state).toBe('error'));
    expect(status?.textContent).toBe('Open the ZORVEL desktop app to connect Discord and your devices.');
  });

  it('lets the window be dragged by its title bar only', async () => {
    await renderApp();
    const region = document.querySelector('[data-zorvel-drag-region]');
    expect(region?.closest('.title-bar')).not.toBeNull();
    expect(region?.querySelector('button')).toBeNull();
    expect(screen.getByRole('button', { name: 'Close' }).closest('[data-zorvel-drag-region]')).toBeNull();
  });
});

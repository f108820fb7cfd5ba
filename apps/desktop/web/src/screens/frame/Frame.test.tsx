import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { fail } from '../../sandbox/recordingBridge';
import { drawPage } from '../testing';

afterEach(() => cleanup());

describe('the frame', () => {
  it('shows the sandbox organisation and its networks in tutorial mode, without a title bar', async () => {
    const { controller, view } = await drawPage('tutorial', '?tutorial=1');
    expect(view.container.querySelector('.window-titlebar')).toBeNull();
    expect(view.container.firstElementChild?.classList.contains('desktop-frame')).toBe(false);
    expect(view.container.querySelector('.app-shell')?.getAttribute('data-tutorial')).toBe('true');
    const organization = view.container.querySelector('.sidebar-organization select') as HTMLSelectElement;
    expect(organization.selectedOptions[0]?.textContent).toBe('Tutorial_Org-314');
    const names = [...view.container.querySelectorAll('.network-table .network-name-button')].map((b) => b.textContent);
    expect(names).toEqual(['Command', 'Support']);
    expect(document.documentElement.lang).toBe('en');
    controller.stop();
  });

  it('follows a native event at once: push-to-talk pressed and released', async () => {
    const { controller, view } = await drawPage('tutorial', '?tutorial=1&lang=fr');
    const button = view.container.querySelector('[data-tour="ptt"]') as HTMLButtonElement;
    expect(button.disabled).toBe(false);
    expect(button.textContent).toContain('Appuyer pour parler');
    await act(async () => {
      fireEvent.pointerDown(button);
    });
    expect(button.classList.contains('transmitting')).toBe(true);
    expect(button.textContent).toContain('Transmission en cours');
    await act(async () => {
      fireEvent.pointerUp(button);
    });
    expect(button.classList.contains('transmitting')).toBe(false);
    controller.stop();
  });

  it('asks for the desktop app in a plain browser', async () => {
    const { controller } = await drawPage('browser');
    expect(screen.getByRole('status').textContent).toBe('Open the ZORVEL desktop app to connect Discord and your devices.');
    expect((screen.getByRole('button', { name: 'Continue with Discord' }) as HTMLButtonElement).disabled).toBe(true);
    controller.stop();
  });

  it('draws its title bar inside the shell, with a drag region that holds no button', async () => {
    const { controller, view } = await drawPage('native', '', (bridge) => bridge.on('api GET /me', fail('session_required')));
    const bar = view.container.querySelector('.desktop-frame > .window-titlebar') as HTMLElement;
    expect(bar).not.toBeNull();
    expect(within(bar).getByText('ZORVEL · 0.7.1').closest('[data-zorvel-drag-region]')).not.toBeNull();
    expect(screen.getByRole('button', { name: 'Close' }).closest('.window-controls')).not.toBeNull();
    expect(bar.querySelector('.window-title button')).toBeNull();
    controller.stop();
  });

  it('switches the sign-in texts with the language before anything is saved', async () => {
    const { bridge, controller } = await drawPage('native', '', (bridge) => bridge.on('api GET /me', fail('session_required')));
    bridge.calls.length = 0;
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'fr' } });
    expect(screen.getByRole('button', { name: 'Continuer avec Discord' })).toBeTruthy();
    expect(document.documentElement.lang).toBe('fr');
    expect(bridge.log()).not.toContain('save_preferences');
    controller.stop();
  });

  it('loads the help panel on demand once a user is signed in', async () => {
    const { controller } = await drawPage('native', '', (bridge) => bridge.on('api GET /me/organizations', []));
    fireEvent.click(screen.getByRole('button', { name: 'Help & tutorials' }));
    await waitFor(() => expect(document.querySelector('.learning-panel')).not.toBeNull());
    fireEvent.click(within(document.querySelector('.learning-panel') as HTMLElement).getByRole('button', { name: 'Close' }));
    expect(controller.state.learning).toBeNull();
    controller.stop();
  });
});

describe('the title bar', () => {
  const fakeWindow = () => {
    const calls: string[] = [];
    let maximized = false;
    const window = {
      label: 'main',
      minimize: async () => void calls.push('minimize'),
      toggleMaximize: async () => {
        calls.push('toggle_maximize');
        maximized = !maximized;
      },
      isMaximized: async () => maximized,
      close: async () => void calls.push('close'),
      scaleFactor: async () => 1,
      startDragging: async () => {},
      startResizeDragging: async () => {},
      onMoved: async () => () => {},
      onResized: async () => () => {},
    };
    return { calls, window };
  };

  it('toggles maximise once per double click on the bar, never from its buttons', async () => {
    const { calls, window } = fakeWindow();
    const signedOut = (bridge: { on: (key: string, answer: unknown) => unknown }) =>
      bridge.on('api GET /me', fail('session_required'));
    const { controller, view } = await drawPage('native', '', signedOut, window);
    const bar = view.container.querySelector('.window-titlebar') as HTMLElement;
    await act(async () => {
      fireEvent.doubleClick(within(bar).getByText('ZORVEL · 0.7.1'));
    });
    expect(calls).toEqual(['toggle_maximize']);
    expect(screen.getByRole('button', { name: 'Restore' })).toBeTruthy();
    calls.length = 0;
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Restore' }));
      fireEvent.doubleClick(screen.getByRole('button', { name: 'Minimize' }));
      fireEvent.click(screen.getByRole('button', { name: 'Minimize' }));
      fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    });
    expect(calls).toEqual(['toggle_maximize', 'minimize', 'close']);
    controller.stop();
  });
});

import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Organization } from '../../bridge/records';
import { fail } from '../../sandbox/recordingBridge';
import { drawPage, settleDom } from '../testing';

afterEach(() => cleanup());

const organization = (id: string, name: string): Organization => ({
  id,
  name,
  service_available: true,
  client_access: true,
  capabilities: [],
});

const signInButton = () => document.querySelector('.login-button') as HTMLButtonElement;

describe('the sign-in screen', () => {
  it('signs in through the browser, then offers the organisations with a placeholder that stays', async () => {
    const { bridge, controller } = await drawPage('native', '', (bridge) => {
      bridge.on('api GET /me', fail('session_required'), { id: 'u1', name: 'Una' });
      bridge.on('api GET /me/organizations', [organization('o1', 'Alpha'), organization('o2', 'Beta')]);
    });
    expect(document.querySelector('.login-content h1')?.textContent).toBe('Welcome aboard.');
    const login = bridge.hold('login');
    fireEvent.click(signInButton());
    await settleDom();
    expect([signInButton().disabled, signInButton().textContent]).toEqual([true, 'Signing in through your browser…']);
    await act(async () => login.resolve(null));
    await settleDom();
    expect([signInButton().disabled, signInButton().textContent]).toEqual([true, 'Connected with Discord']);
    expect(document.querySelector('.login-content h1')?.textContent).toBe('Choose an organization');
    const select = document.querySelector('.login-organization select') as HTMLSelectElement;
    expect([...select.options].map((option) => [option.value, option.textContent, option.disabled])).toEqual([
      ['', 'Choose an organization', true],
      ['o1', 'Alpha', false],
      ['o2', 'Beta', false],
    ]);
    bridge.calls.length = 0;
    await act(async () => {
      fireEvent.change(select, { target: { value: 'o2' } });
    });
    await settleDom();
    expect(bridge.log((key) => key !== 'connection_quality').slice(0, 2)).toEqual(['set_user_name', 'save_preferences']);
    expect(bridge.argsOf('save_preferences')[0]?.value).toMatchObject({ organization: 'o2', active_network: null });
    expect(controller.state.preferences.organization).toBe('o2');
    controller.stop();
  });

  it('keeps a pick that a render reaches before its change event', async () => {
    const { bridge, controller } = await drawPage('native', '', (bridge) => {
      bridge.on('api GET /me/organizations', [organization('o1', 'Alpha'), organization('o2', 'Beta')]);
    });
    await settleDom();
    const select = document.querySelector('.login-organization select') as HTMLSelectElement;
    select.value = 'o2';
    // A busy page: the screen renders again before the change is handled.
    await act(async () => controller.editPreferences({ language: 'fr' }));
    await act(async () => {
      fireEvent.change(select);
    });
    await settleDom();
    expect(bridge.argsOf('save_preferences').at(-1)?.value).toMatchObject({ organization: 'o2' });
    expect(controller.state.preferences.organization).toBe('o2');
    expect(select.value).toBe('');
    controller.stop();
  });

  it('keeps the screen with the error of a failed sign-in', async () => {
    const { bridge, controller } = await drawPage('native', '', (bridge) => bridge.on('api GET /me', fail('session_required')));
    bridge.on('login', fail('auth_timeout'));
    await act(async () => {
      fireEvent.click(signInButton());
    });
    await settleDom();
    expect(screen.getByRole('alert')).toBeTruthy();
    expect(controller.state.error).toBe('auth_timeout');
    expect([signInButton().disabled, signInButton().textContent]).toEqual([false, 'Continue with Discord']);
    controller.stop();
  });

  it.each([
    { name: 'no organisation usable but one in service', answer: [{ ...organization('o1', 'A'), client_access: false }], code: 'client_access_required' },
    { name: 'no organisation at all', answer: [], code: 'subscription_required' },
  ])('explains $name', async ({ answer, code }) => {
    const { controller } = await drawPage('native', '', (bridge) => bridge.on('api GET /me/organizations', answer));
    await settleDom();
    expect(controller.state.error).toBe(code);
    expect(document.querySelectorAll('.login-organization option')).toHaveLength(1);
    expect(screen.getByRole('alert')).toBeTruthy();
    controller.stop();
  });

  it('lays out the art column, the language and the version', async () => {
    const { controller } = await drawPage('native', '', (bridge) => bridge.on('api GET /me', fail('session_required')));
    expect(document.querySelectorAll('.login-art .orbit')).toHaveLength(2);
    expect(document.querySelector('.login-title .eyebrow')?.textContent).toBe('ZORVEL');
    expect(document.querySelector('.login-foot')?.textContent).toBe(' FR / EN · Windows / Linux');
    expect(document.querySelector('.login-content .badge.gold')?.textContent).toBe(' Discord OAuth');
    expect(screen.getByRole('combobox', { name: 'Language' })).toBeTruthy();
    expect(document.querySelector('.login-version')?.textContent).toBe('ZORVEL · 0.7.1');
    controller.stop();
  });
});

import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { POLLS } from '../../controller/testing/boot';
import { fail } from '../../sandbox/recordingBridge';
import { drawPage, settleDom } from '../testing';

afterEach(() => cleanup());

describe('InvitationForm', () => {
  it('joins the space of the trimmed link, and waits for a link', async () => {
    const { bridge, controller } = await drawPage('native', '', (bridge) => {
      bridge.on('api GET /me', fail('session_required'), { id: 'alex', name: 'Alex' });
      bridge.on('api GET /me/organizations', []);
    });
    const join = screen.getByRole('button', { name: 'Join' }) as HTMLButtonElement;
    const field = document.querySelector('input[name="invitation"]') as HTMLInputElement;
    expect([join.disabled, field.type, field.required, field.placeholder]).toEqual([true, 'url', true, 'https://…/open-zorvel/…']);
    fireEvent.change(field, { target: { value: '   ' } });
    expect(join.disabled).toBe(true);
    fireEvent.change(field, { target: { value: ' https://a.example/open-zorvel/x ' } });
    expect(join.disabled).toBe(false);
    bridge.calls.length = 0;
    act(() => {
      fireEvent.submit(field.form as HTMLFormElement);
    });
    await settleDom();
    expect(bridge.log((key) => !POLLS.has(key)).slice(0, 3)).toEqual(['login', 'api GET /me', 'open_zorvel_enter']);
    expect(bridge.argsOf('open_zorvel_enter')).toEqual([{ link: 'https://a.example/open-zorvel/x' }]);
    expect((document.querySelector('input[name="invitation"]') as HTMLInputElement).value).toBe('');
    controller.stop();
  });

  it('cannot join outside the desktop app', async () => {
    const { controller } = await drawPage('browser');
    fireEvent.change(document.querySelector('input[name="invitation"]') as HTMLInputElement, {
      target: { value: 'https://a.example/open-zorvel/x' },
    });
    expect((screen.getByRole('button', { name: 'Join' }) as HTMLButtonElement).disabled).toBe(true);
    controller.stop();
  });
});

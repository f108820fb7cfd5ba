import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  DEFAULT_NETWORK_SETTINGS,
  DEFAULT_PREFERENCES,
  createNativeBridge,
  errorCode,
  errorText,
  errorTextFrom,
  type BridgeEnvironment,
} from './nativeBridge';
import type { NativeEvent, ShellInterface } from './shell';
import { createTutorialBackend } from '../sandbox/tutorialBackend';

type Deferred = { resolve: (value: unknown) => void; reject: (failure: unknown) => void };

// A shell whose wait_for_native answers only when the test says so; every
// other command answers with its name and arguments.
function fakeShell() {
  const waits: Deferred[] = [];
  const invoke = vi.fn((command: string, args: Record<string, unknown>): Promise<unknown> => {
    if (command === 'wait_for_native') {
      return new Promise((resolve, reject) => waits.push({ resolve, reject }));
    }
    return Promise.resolve({ command, args });
  });
  const unlisten = vi.fn();
  const listen = vi.fn((_event: string, _handler: (event: NativeEvent) => void) => Promise.resolve(unlisten));
  const shell: ShellInterface = { invoke, listen, windowLabel: 'main' };
  const waitCount = () => invoke.mock.calls.filter(([command]) => command === 'wait_for_native').length;
  return { shell, invoke, listen, unlisten, waits, waitCount };
}

function bridgeWith(fake: ReturnType<typeof fakeShell>, overrides: Partial<BridgeEnvironment> = {}) {
  return createNativeBridge({
    search: '',
    inShell: true,
    shell: () => fake.shell,
    tutorial: () => createTutorialBackend(structuredClone(DEFAULT_PREFERENCES)),
    ...overrides,
  });
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('readiness gate', () => {
  it('shares one wait_for_native between early calls and sends none after it succeeded', async () => {
    const fake = fakeShell();
    const bridge = bridgeWith(fake);
    const first = bridge.callNative('preferences');
    const second = bridge.callNative('audio_devices', { extra: 1 });
    await settle();
    expect(fake.waitCount()).toBe(1);
    expect(fake.invoke).toHaveBeenCalledTimes(1);

    fake.waits[0]!.resolve(null);
    await expect(first).resolves.toEqual({ command: 'preferences', args: {} });
    await expect(second).resolves.toEqual({ command: 'audio_devices', args: { extra: 1 } });

    await expect(bridge.callNative('capture_meter')).resolves.toEqual({ command: 'capture_meter', args: {} });
    await expect(bridge.callNative('wait_for_native')).resolves.toBeNull();
    expect(fake.waitCount()).toBe(1);
  });

  it('fails every waiting call with the gate failure and asks again on the next call', async () => {
    const fake = fakeShell();
    const bridge = bridgeWith(fake);
    const first = bridge.callNative('preferences');
    const second = bridge.callNative('login');
    await settle();
    fake.waits[0]!.reject('native_startup_timeout');
    await expect(first).rejects.toBe('native_startup_timeout');
    await expect(second).rejects.toBe('native_startup_timeout');
    expect(fake.invoke).toHaveBeenCalledTimes(1);

    const retry = bridge.callNative('preferences');
    await settle();
    expect(fake.waitCount()).toBe(2);
    fake.waits[1]!.resolve(null);
    await expect(retry).resolves.toEqual({ command: 'preferences', args: {} });
  });

  it('turns a shell that throws into a failed call that can be retried', async () => {
    const fake = fakeShell();
    let broken = true;
    const bridge = bridgeWith(fake, {
      shell: () => {
        if (broken) throw new Error('native_required');
        return fake.shell;
      },
    });
    await expect(bridge.callNative('preferences')).rejects.toThrow('native_required');
    broken = false;
    const call = bridge.callNative('preferences');
    await settle();
    fake.waits[0]!.resolve(null);
    await expect(call).resolves.toEqual({ command: 'preferences', args: {} });
  });

  it('passes command failures through unchanged', async () => {
    const fake = fakeShell();
    const bridge = bridgeWith(fake);
    fake.invoke.mockImplementation((command: string) =>
      command === 'wait_for_native' ? Promise.resolve(null) : Promise.reject('tx_denied'),
    );
    await expect(bridge.callNative('ptt', { pressed: true })).rejects.toBe('tx_denied');
  });
});

describe('callApi', () => {
  it.each([
    { call: ['/me'], args: { path: '/api/v1/me', method: 'GET', body: null } },
    { call: ['/me', 'GET', undefined], args: { path: '/api/v1/me', method: 'GET', body: null } },
    {
      call: ['/me/networks?organization_id=42', 'POST', { joined: true }],
      args: { path: '/api/v1/me/networks?organization_id=42', method: 'POST', body: { joined: true } },
    },
  ])('sends $args.path', async ({ call, args }) => {
    const fake = fakeShell();
    const bridge = bridgeWith(fake);
    const reply = bridge.callApi(...(call as [string, string?, unknown?]));
    await settle();
    fake.waits[0]!.resolve(null);
    await expect(reply).resolves.toEqual({ command: 'api', args });
  });
});

describe('listenNative', () => {
  it('registers with the shell by event name and hands back its unregister', async () => {
    const fake = fakeShell();
    const bridge = bridgeWith(fake);
    const handler = vi.fn();
    const unlisten = await bridge.listenNative('ptt-state', handler);
    expect(fake.listen).toHaveBeenCalledWith('ptt-state', handler);
    unlisten();
    expect(fake.unlisten).toHaveBeenCalledTimes(1);
  });
});

describe('outside the shell', () => {
  it('fails every call with native_required without touching a shell', async () => {
    const fake = fakeShell();
    const bridge = bridgeWith(fake, { inShell: false });
    expect(bridge.nativeAvailable).toBe(false);
    const failure = await bridge.callNative('preferences').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect(errorCode(failure)).toBe('native_required');
    await expect(bridge.callApi('/me')).rejects.toThrow('native_required');
    await expect(bridge.listenNative('ptt-state', () => {})).resolves.toBeTypeOf('function');
    expect(fake.invoke).not.toHaveBeenCalled();
    expect(fake.listen).not.toHaveBeenCalled();
  });
});

describe('tutorial mode', () => {
  it.each([
    { search: '?tutorial', tutorial: true },
    { search: '?tutorial=0', tutorial: true },
    { search: '?page=settings&tutorial&lang=fr', tutorial: true },
    { search: '?tutorials=1', tutorial: false },
    { search: '', tutorial: false },
  ])('$search is tutorial mode: $tutorial', ({ search, tutorial }) => {
    const bridge = bridgeWith(fakeShell(), { search });
    expect(bridge.tutorialMode).toBe(tutorial);
    expect(bridge.nativeAvailable).toBe(!tutorial);
  });

  it('never reaches the shell, even inside it', async () => {
    const fake = fakeShell();
    const tutorial = vi.fn(() => createTutorialBackend(structuredClone(DEFAULT_PREFERENCES)));
    const bridge = bridgeWith(fake, { search: '?tutorial', tutorial });
    expect(bridge.inShell).toBe(true);

    const preferences = await bridge.callNative<typeof DEFAULT_PREFERENCES>('preferences');
    expect(preferences).toMatchObject({ organization: 'tutorial-org', setup_completed: true });
    await bridge.callNative('save_preferences', { value: { ...preferences, language: 'fr' } });
    await expect(bridge.callNative('preferences')).resolves.toMatchObject({ language: 'fr' });
    await expect(bridge.callApi('/me')).resolves.toMatchObject({ id: 'alex' });
    await bridge.listenNative('ptt-state', () => {});

    expect(tutorial).toHaveBeenCalledTimes(1);
    expect(fake.invoke).not.toHaveBeenCalled();
    expect(fake.listen).not.toHaveBeenCalled();
    expect(DEFAULT_PREFERENCES.language).toBe('en');
  });
});

describe('errorCode', () => {
  it.each([
    { failure: 'tx_denied', code: 'tx_denied' },
    { failure: 'Error: tx_denied', code: 'tx_denied' },
    { failure: 'Error: Error: tx_denied', code: 'Error: tx_denied' },
    { failure: new Error('audio_device_unavailable'), code: 'audio_device_unavailable' },
    { failure: new Error('Error: tx_denied'), code: 'tx_denied' },
    { failure: { message: 'session_expired' }, code: 'session_expired' },
    { failure: 42, code: '42' },
    { failure: null, code: 'null' },
  ])('$failure gives $code', ({ failure, code }) => {
    expect(errorCode(failure)).toBe(code);
  });
});

describe('errorText', () => {
  it.each([
    {
      code: 'tx_denied',
      language: 'en',
      text: 'You cannot transmit on this network. Check your microphone and TX permission.',
    },
    { code: 'radio_select_regisseur', language: 'en', text: 'Choose an operator to share this media with, then share it again.' },
    { code: 'no_such_code', language: 'en', text: 'The request failed. Retry or contact a manager.' },
    { code: 'native_required', language: 'en', text: 'Open the ZORVEL desktop app to connect Discord and your devices.' },
    { code: 'request_failed', language: 'fr', text: 'La demande a échoué. Réessayez ou contactez un responsable.' },
    { code: 'tx_denied', language: 'de', text: 'Vous ne pouvez pas émettre sur ce réseau. Vérifiez votre micro et votre autorisation TX.' },
    { code: 'native_required', language: '', text: 'Ouvrez le client natif ZORVEL pour connecter Discord et vos périphériques.' },
    {
      code: 'update_not_installable',
      language: 'en',
      text: 'This installation cannot replace itself. If Zorvel came as a system package, update it with your system’s package manager.',
    },
    {
      code: 'update_not_installable',
      language: 'fr',
      text: 'Cette installation ne peut pas se remplacer elle-même. Si Zorvel a été installé comme paquet du système, mettez-le à jour avec le gestionnaire de paquets du système.',
    },
    { code: 'update_in_progress', language: 'en', text: 'An update is already being installed. Wait for Zorvel to restart.' },
    { code: 'update_in_progress', language: 'fr', text: 'Une mise à jour est déjà en cours d’installation. Attendez que Zorvel redémarre.' },
  ])('$code in "$language"', ({ code, language, text }) => {
    expect(errorText(code, language)).toBe(text);
  });

  it('shows a missing fallback key as the key itself', () => {
    expect(errorTextFrom({}, 'anything')).toBe('error_request_failed');
    expect(errorTextFrom({}, 'native_required')).toBe('native_required');
    expect(errorTextFrom({ error_native_required: 'own text' }, 'native_required')).toBe('own text');
  });
});

describe('default records', () => {
  it('holds the 26 preference keys in order', () => {
    expect(Object.keys(DEFAULT_PREFERENCES)).toEqual([
      'share_diagnostics', 'discord_presence', 'setup_completed', 'schema_version', 'language', 'input', 'output',
      'mode', 'voice_activation', 'open_zorvel_token', 'network_change_sound', 'bindings', 'network_settings',
      'participant_volumes', 'legacy_config_imported', 'voice_level_calibrated', 'radio_broadcast_volume',
      'active_network', 'organization', 'operation', 'high_contrast', 'reduced_motion', 'compact', 'overlay',
      'overlay_options', 'dsp',
    ]);
    expect(Object.keys(DEFAULT_PREFERENCES.overlay_options)).toEqual([
      'locked', 'width', 'height', 'text_scale', 'opacity', 'x', 'y', 'background', 'show_background', 'text',
      'border', 'show_border', 'font',
    ]);
  });

  it('cannot be changed by a caller that forgot to copy', () => {
    expect(() => {
      (DEFAULT_PREFERENCES.overlay_options as { width: number }).width = 1;
    }).toThrow(TypeError);
    expect(() => {
      (DEFAULT_PREFERENCES.bindings as unknown[]).push({});
    }).toThrow(TypeError);
    expect(DEFAULT_NETWORK_SETTINGS).toEqual({ gain: 1, pan: 0, muted: false, priority: 0, policy: 'MIX', duck_db: -12 });
  });
});

describe('page load', () => {
  afterEach(() => {
    delete window.__ZORVEL_SHELL__;
    delete window.__ZORVEL__;
    window.history.replaceState({}, '', '/');
    vi.resetModules();
  });

  it('finds the shell through its presence mark', async () => {
    const fake = fakeShell();
    window.__ZORVEL_SHELL__ = true;
    window.__ZORVEL__ = fake.shell;
    vi.resetModules();
    const bridge = await import('./nativeBridge');
    expect([bridge.inShell, bridge.tutorialMode, bridge.nativeAvailable]).toEqual([true, false, true]);
    const reply = bridge.callNative('preferences');
    await settle();
    fake.waits[0]!.resolve(null);
    await expect(reply).resolves.toEqual({ command: 'preferences', args: {} });
  });

  it('stays in tutorial mode inside the shell when the address asks for it', async () => {
    const fake = fakeShell();
    window.__ZORVEL_SHELL__ = true;
    window.__ZORVEL__ = fake.shell;
    window.history.replaceState({}, '', '/?tutorial');
    vi.resetModules();
    const bridge = await import('./nativeBridge');
    expect([bridge.inShell, bridge.tutorialMode, bridge.nativeAvailable]).toEqual([true, true, false]);
    await bridge.callNative('preferences');
    expect(fake.invoke).not.toHaveBeenCalled();
  });
});

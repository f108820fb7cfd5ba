import { describe, expect, it } from 'vitest';
import type { NetworkRecord } from '../bridge/records';
import { translator } from '../i18n/table';
import {
  aboveThreshold,
  availableChapters,
  bindingDeviceLabel,
  bindingLabel,
  chooseScreen,
  levelPercent,
  pushToTalkEnabled,
  shownQuality,
} from './derived';
import { initialState, type ControllerState } from './state';

const net = (fields: Partial<NetworkRecord>): NetworkRecord =>
  ({ id: 'n1', organization_id: 'o', operation_id: null, name: 'N', binding_key: 'n', scope: 'GENERAL', joined: true, tx: true, ...fields }) as NetworkRecord;

function state(patch: Partial<ControllerState> = {}, preferences: Partial<ControllerState['preferences']> = {}): ControllerState {
  const base = initialState(false, '');
  return { ...base, ...patch, preferences: { ...base.preferences, ...preferences } };
}

describe('pushToTalkEnabled', () => {
  it.each([
    { name: 'no meter reading yet', patch: {}, enabled: true },
    { name: 'a reading of an open microphone', patch: { microphoneOpen: true }, enabled: true },
    { name: 'a reading of a closed microphone', patch: { microphoneOpen: false }, enabled: false },
    {
      name: 'an old diagnostics record of a closed microphone under a live open one',
      patch: { microphoneOpen: true, diagnostics: { microphone: false, level: 0, quality: 3, output: true } },
      enabled: true,
    },
    { name: 'the microphone muted', patch: { microphoneMuted: true }, enabled: false },
    { name: 'a receive-only network', patch: { networks: [net({ tx: false })] }, enabled: false },
    { name: 'the active network not joined', patch: { networks: [net({ joined: false })] }, enabled: false },
  ])('with $name: $enabled', ({ patch, enabled }) => {
    expect(pushToTalkEnabled(state({ networks: [net({})], ...patch }, { active_network: 'n1' }))).toBe(enabled);
  });

  it('is off without an active network', () => {
    expect(pushToTalkEnabled(state({ networks: [net({})] }))).toBe(false);
  });
});

describe('chooseScreen', () => {
  const user = { id: 'u', name: 'U' };
  const mode = { tutorialMode: false, nativeAvailable: true, hudMode: false };
  it.each([
    { name: 'overlay mode', patch: { user }, prefs: { organization: 'o' }, mode: { ...mode, hudMode: true }, screen: 'overlay' },
    { name: 'help open', patch: { user, learning: 'help' as const }, prefs: {}, mode, screen: 'learning' },
    { name: 'help in tutorial mode', patch: { user, learning: 'help' as const }, prefs: { organization: 'o' }, mode: { ...mode, tutorialMode: true }, screen: 'shell' },
    { name: 'nobody signed in', patch: {}, prefs: { organization: 'o' }, mode, screen: 'sign-in' },
    { name: 'a stored sign-in loading', patch: { sessionConnecting: true }, prefs: { organization: 'o' }, mode, screen: 'connecting' },
    { name: 'a session loaded while connecting', patch: { user, sessionConnecting: true }, prefs: { organization: 'o' }, mode, screen: 'shell' },
    { name: 'no organisation', patch: { user }, prefs: {}, mode, screen: 'sign-in' },
    { name: 'first run', patch: { user, setupShown: true }, prefs: { organization: 'o' }, mode, screen: 'setup' },
    { name: 'signed in', patch: { user }, prefs: { organization: 'o' }, mode, screen: 'shell' },
  ])('$name shows $screen', ({ patch, prefs, mode, screen }) => {
    expect(chooseScreen(state(patch, prefs), mode)).toBe(screen);
  });
});

describe('derived values', () => {
  it('shows the polled quality, clamped to 1..3, whatever an old diagnostics record says', () => {
    expect(shownQuality(state({ quality: 2 }))).toBe(2);
    expect(shownQuality(state({ quality: 2, diagnostics: { quality: 3, microphone: true, level: 0, output: true } }))).toBe(2);
    expect(shownQuality(state({ quality: 7 }))).toBe(3);
  });

  it('hides the radio chapter from an organisation without the radio capability', () => {
    const organizations = [{ id: 'o', name: 'O', service_available: true, client_access: true, capabilities: ['admin.system'] }];
    expect(availableChapters(state({ organizations }, { organization: 'o' }))).toContain('radio');
    expect(availableChapters(state({ organizations: [{ ...organizations[0]!, capabilities: [] }] }, { organization: 'o' }))).toEqual([
      'welcome', 'audio', 'networks', 'ptt', 'events', 'mix', 'overlay', 'diagnostics', 'bindings',
    ]);
  });

  it('labels bindings by slot in list order', () => {
    const t = translator('en');
    const bindings = [
      { action: 'next', device: 'kbd', code: 49, key_name: 'N' },
      { action: 'common', device: 'kbd', device_name: 'Keyboard', code: 57, key_name: 'Space', modifier_names: ['Ctrl', 'Shift'] },
      { action: 'common', device: 'mouse-1', code: 275, key_name: null },
    ];
    expect(bindingLabel(bindings, 'common', 0, t)).toBe('Ctrl + Shift + Space');
    expect(bindingDeviceLabel(bindings, 'common', 0, t)).toBe('Keyboard · Ctrl + Shift + Space');
    expect(bindingDeviceLabel(bindings, 'common', 1, t)).toBe('mouse-1 · 275');
    expect(bindingLabel(bindings, 'previous', 0, t)).toBe('Not bound');
  });

  it.each([
    { level: -120, percent: 0, above: false },
    { level: Number.NaN, percent: 0, above: false },
    { level: -50, percent: 50, above: true },
    { level: -50.5, percent: 49.5, above: false },
    { level: 5, percent: 100, above: true },
  ])('a level of $level sits at $percent %', ({ level, percent, above }) => {
    expect(levelPercent(level)).toBe(percent);
    expect(aboveThreshold(level, -50)).toBe(above);
  });
});

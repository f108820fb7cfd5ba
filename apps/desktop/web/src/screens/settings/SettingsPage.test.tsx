import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Preferences } from '../../bridge/preferences';
import { SETTINGS_SAVED_MS } from '../../controller/audio';
import type { RecordingBridge } from '../../sandbox/recordingBridge';
import { drawPage, settleDom } from '../testing';

// The selects of the settings content; the sidebar holds one of its own.
const settingsSelects = () => within(document.querySelector('.settings-content') as HTMLElement).getAllByRole('combobox');

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const WRITES = new Set(['save_preferences', 'preview_dsp', 'overlay', 'check_update']);

async function settings(tab: string) {
  const drawn = await drawPage('tutorial', `?tutorial=1&page=settings&tab=${tab}`);
  return drawn;
}

function written(bridge: RecordingBridge): string[] {
  return bridge.log((key) => WRITES.has(key));
}

function lastSaved(bridge: RecordingBridge): Preferences {
  const saves = bridge.argsOf('save_preferences');
  return saves[saves.length - 1]!.value as Preferences;
}

const button = (name: string | RegExp) => screen.getByRole('button', { name });
const box = (name: string | RegExp) => screen.getByRole('checkbox', { name }) as HTMLInputElement;
const slider = (name: string | RegExp) => screen.getByRole('slider', { name }) as HTMLInputElement;
const change = (element: HTMLElement, value: string) => fireEvent.change(element, { target: { value } });

// Each row: the tab, what the user does, and what reaches the native side
// (saves, previews, HUD changes, update checks), in order.
describe('when each settings change is written', { timeout: 20_000 }, () => {
  it.each([
    {
      change: 'Save on the audio tab writes the edited capture settings',
      tab: 'audio',
      act: () => {
        change(screen.getByRole('slider', { name: 'Voice activation sensitivity' }), '-30');
        fireEvent.click(button('Save'));
      },
      // The controller re-sends the preview after the save; it carries the values just saved.
      sent: ['preview_dsp', 'save_preferences', 'preview_dsp'],
      saved: (record: Preferences) => expect(record.dsp.voice_activation_threshold_db).toBe(-30),
    },
    {
      change: 'a device choice waits for the next save',
      tab: 'audio',
      act: () => change(settingsSelects()[0]!, 'tutorial-mic'),
      sent: [],
    },
    {
      change: 'voice activation waits for Save',
      tab: 'audio',
      act: () => {
        fireEvent.click(box(/voice activation/i));
        fireEvent.click(button('Save'));
      },
      sent: ['save_preferences'],
      saved: (record: Preferences) => expect(record.voice_activation).toBe(true),
    },
    {
      change: 'a capture setting is previewed only',
      tab: 'audio',
      act: () => fireEvent.click(box(/noise/i)),
      sent: ['preview_dsp'],
    },
    {
      change: 'Save on the controls tab writes the mode, not a previewed gain',
      tab: 'audio',
      act: async (controller: Controller) => {
        change(slider(/Microphone gain/), '2');
        controller.setView({ settingsTab: 'controls' });
        await settleDom();
        change(screen.getByRole('combobox', { name: 'Common PTT' }), 'TOGGLE');
        fireEvent.click(button('Save'));
      },
      // The preview stays in force after a save of other settings.
      sent: ['preview_dsp', 'save_preferences', 'preview_dsp'],
      saved: (record: Preferences) => {
        expect(record.mode).toBe('TOGGLE');
        expect(record.dsp.gain).toBe(1);
      },
    },
    {
      change: 'a binding capture saves at once, with a language waiting for Save',
      tab: 'interface',
      act: async (controller: Controller) => {
        change(settingsSelects()[0]!, 'fr');
        controller.setView({ settingsTab: 'controls' });
        await settleDom();
        fireEvent.click(document.querySelector('.binding-control button') as HTMLElement);
      },
      sent: ['save_preferences'],
      saved: (record: Preferences) => {
        expect(record.language).toBe('fr');
        expect(record.bindings).toEqual([expect.objectContaining({ action: 'common', shortcut: 'Space' })]);
      },
    },
    {
      change: 'the Discord presence saves at once',
      tab: 'interface',
      act: () => fireEvent.click(box(/discord/i)),
      sent: ['save_preferences'],
      saved: (record: Preferences) => expect(record.discord_presence).toBe(false),
    },
    {
      change: 'high contrast waits for Save',
      tab: 'interface',
      act: () => fireEvent.click(box(/contrast/i)),
      sent: [],
    },
    {
      change: 'showing the overlay saves and tells the HUD, locked',
      tab: 'overlay',
      act: () => fireEvent.click(box('Show overlay')),
      sent: ['save_preferences', 'overlay'],
      saved: (record: Preferences) => {
        expect(record.overlay).toBe('STANDARD');
        expect(record.overlay_options.locked).toBe(true);
      },
    },
    {
      change: 'starting customisation tells the HUD only',
      tab: 'overlay',
      before: () => fireEvent.click(box('Show overlay')),
      act: () => fireEvent.click(button(/customi[sz]e/i)),
      sent: ['overlay'],
    },
    {
      change: 'an option while customising tells the HUD only; finishing saves it',
      tab: 'overlay',
      before: async () => {
        fireEvent.click(box('Show overlay'));
        await settleDom();
        fireEvent.click(button(/customi[sz]e/i));
      },
      act: async () => {
        change(screen.getAllByRole('slider')[1]!, '0.5');
        await settleDom();
        fireEvent.click(button(/finish/i));
      },
      sent: ['overlay', 'save_preferences', 'overlay'],
      saved: (record: Preferences) => {
        expect(record.overlay_options.opacity).toBe(0.5);
        expect(record.overlay_options.locked).toBe(true);
      },
    },
    {
      change: 'a position typed with a fraction or past its bounds saves as a whole number in them',
      tab: 'overlay',
      before: async () => {
        fireEvent.click(box('Show overlay'));
        await settleDom();
        fireEvent.click(button(/customi[sz]e/i));
      },
      act: async () => {
        const [x, y] = screen.getAllByRole('spinbutton');
        change(x!, '10.5');
        change(y!, '99999999999');
        await settleDom();
        fireEvent.click(button(/finish/i));
      },
      sent: ['overlay', 'overlay', 'save_preferences', 'overlay'],
      saved: (record: Preferences) => {
        expect([record.overlay_options.x, record.overlay_options.y]).toEqual([11, 32768]);
      },
    },
    {
      change: 'an update check writes nothing',
      tab: 'updates',
      act: () => fireEvent.click(button('Check for updates')),
      sent: ['check_update'],
    },
  ])('$change', async ({ tab, before, act: action, sent, saved }) => {
    const { bridge, controller } = await settings(tab);
    if (before) await act(async () => before());
    await settleDom();
    bridge.calls.length = 0;
    await act(async () => action(controller));
    await settleDom();
    expect(written(bridge)).toEqual(sent);
    if (saved) saved(lastSaved(bridge));
    controller.stop();
  });
});

type Controller = Awaited<ReturnType<typeof drawPage>>['controller'];

describe('the settings page', { timeout: 20_000 }, () => {
  it.each([
    { action: 'next', slot: 0 as const, line: 'Next network · Primary' },
    { action: 'common', slot: 1 as const, line: 'Common PTT · Secondary' },
    // Network binding keys that happen to spell text keys.
    { action: 'close', slot: 0 as const, line: 'close · Primary' },
    { action: 'update', slot: 0 as const, line: 'update · Primary' },
    { action: 'constructor', slot: 0 as const, line: 'constructor · Primary' },
  ])('names the action being captured by its caption: $line', async ({ action, slot, line }) => {
    const { bridge, controller } = await settings('controls');
    // The sandbox would capture at once; held, the capture stays open.
    bridge.hold('capture_binding');
    await act(async () => {
      void controller.startBindingCapture(action, slot);
    });
    const dialog = document.querySelector('[role="dialog"][aria-labelledby="binding-title"]') as HTMLElement;
    expect(dialog.querySelector('p.muted')?.textContent).toBe(line);
    controller.stop();
  });

  it('keeps a previewed gain on the audio tab after another tab is saved', async () => {
    const { controller } = await settings('audio');
    change(slider(/Microphone gain/), '2.5');
    controller.setView({ settingsTab: 'controls' });
    await settleDom();
    fireEvent.click(button('Save'));
    await settleDom();
    controller.setView({ settingsTab: 'audio' });
    await settleDom();
    expect(screen.getByText('Microphone gain · 2.50×', { exact: false })).toBeTruthy();
    controller.stop();
  });

  it('hides the attenuation level while attenuation is off and keeps its value', async () => {
    const { controller } = await settings('audio');
    const level = () => document.querySelectorAll('input[type="range"][min="-60"]');
    expect(level()).toHaveLength(0);
    fireEvent.click(box(/attenuate/i));
    change(level()[0] as HTMLElement, '-30');
    fireEvent.click(box(/attenuate/i));
    expect(level()).toHaveLength(0);
    fireEvent.click(box(/attenuate/i));
    expect((level()[0] as HTMLInputElement).value).toBe('-30');
    controller.stop();
  });

  it.each([
    { threshold: -100, meter: { dbfs: -100, active: true }, split: '0%', input: '0%', above: 'false' },
    { threshold: 0, meter: { dbfs: -20, active: true }, split: '100%', input: '80%', above: 'false' },
    { threshold: -40, meter: { dbfs: -40, active: true }, split: '60%', input: '60%', above: 'true' },
    { threshold: -40, meter: { dbfs: -10, active: false }, split: '60%', input: '0%', above: null },
  ])('shows the threshold $threshold against the meter $meter.dbfs', async ({ threshold, meter, split, input, above }) => {
    const { controller } = await settings('audio');
    await act(async () => {
      controller.previewDsp({ voice_activation_threshold_db: threshold });
      (controller as unknown as { core: { set: (p: object) => void } }).core.set({ captureMeter: meter });
    });
    const widget = document.querySelector('.voice-threshold') as HTMLElement;
    expect(widget.style.getPropertyValue('--voice-threshold-position')).toBe(split);
    expect(widget.style.getPropertyValue('--voice-input-position')).toBe(input);
    const reading = document.querySelector('.voice-threshold-reading') as HTMLElement;
    expect(reading.getAttribute('data-above')).toBe(above);
    expect(reading.textContent).toBe(meter.active ? `Microphone level · ${meter.dbfs} dB`   : 'Enable the microphone to display its level.');
    controller.stop();
  });

  it('disables the overlay options until customising, the background colour while the background is hidden', async () => {
    const { controller } = await settings('overlay');
    const colour = () => document.querySelector('.overlay-color-option input[type="color"]') as HTMLInputElement;
    const toggle = () => document.querySelector('.overlay-visibility-toggle input') as HTMLInputElement;
    expect((button(/customi[sz]e/i) as HTMLButtonElement).disabled).toBe(true);
    expect([...document.querySelectorAll('.settings-content input, .settings-content select')].filter((e) => !(e as HTMLInputElement).disabled)).toHaveLength(1);
    fireEvent.click(box('Show overlay'));
    await settleDom();
    expect(colour().disabled).toBe(true);
    fireEvent.click(button(/customi[sz]e/i));
    await settleDom();
    expect(colour().disabled).toBe(false);
    fireEvent.click(toggle());
    await settleDom();
    expect([colour().disabled, toggle().disabled]).toEqual([true, false]);
    controller.stop();
  });

  it('shows the saved confirmation for 2,400 ms after the last save', async () => {
    const { controller } = await settings('controls');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const saved = () => document.querySelector('.settings-saved');
    await act(async () => {
      fireEvent.click(button('Save'));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(saved()?.getAttribute('role')).toBe('status');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(2_000);
      fireEvent.click(button('Save'));
      await vi.advanceTimersByTimeAsync(SETTINGS_SAVED_MS - 100);
    });
    expect(saved()).not.toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(200);
    });
    expect(saved()).toBeNull();
    controller.stop();
  });
});

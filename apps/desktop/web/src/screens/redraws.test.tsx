import { Profiler, memo, type ComponentProps } from 'react';
import { act, cleanup, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { METER_BAR_STEADY_MS, METER_PERIOD_MS, QUALITY_PERIOD_MS, type ClientController } from '../controller/ClientController';
import type { RecordingBridge } from '../sandbox/recordingBridge';
import { drawPage, settleDom } from './testing';

// Which screens drew in a change: every screen draws through one of the
// controller hooks, so counting their callers by name counts the drawings
// (the bundler may number a name that it also gives a memo).
const drawn: string[] = [];
function noteCaller(): void {
  const frames = new Error().stack?.split('\n') ?? [];
  const name = frames.map((frame) => /^\s*at (?:Object\.)?([A-Z][A-Za-z]*?)\d* /.exec(frame)?.[1]).find(Boolean);
  if (name) drawn.push(name);
}

vi.mock('./useController', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./useController')>();
  return {
    ...actual,
    useControllerState: (...args: Parameters<typeof actual.useControllerState>) => {
      noteCaller();
      return actual.useControllerState(...args);
    },
    useController: () => {
      noteCaller();
      return actual.useController();
    },
  };
});

// Table rows take no hook: a profiler around each counts its drawings.
vi.mock('./networks/NetworkRow', async (importOriginal) => {
  const actual = await importOriginal<typeof import('./networks/NetworkRow')>();
  const Row = actual.NetworkRow;
  const Counted = memo((props: ComponentProps<typeof Row>) => (
    <Profiler id={props.network.id} onRender={(id, phase) => phase !== 'mount' && drawn.push(`row ${id}`)}>
      <Row {...props} />
    </Profiler>
  ));
  return { ...actual, NetworkRow: Counted };
});

afterEach(() => {
  cleanup();
});

const COMMAND = 'tutorial-command';
const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

async function shellListening(): Promise<{ bridge: RecordingBridge; controller: ClientController }> {
  const { bridge, controller } = await drawPage('native', '', (bridge) =>
    bridge.on('capture_meter', { dbfs: -40, active: true }).on('connection_quality', 3),
  );
  await settleDom();
  await act(async () => {
    bridge.emit('voice-state', { network_id: COMMAND, state: 'CONNECTED', speakers: [] });
    bridge.emit('voice-state', { network_id: 'tutorial-event-network', state: 'CONNECTED', speakers: [] });
  });
  await settleDom();
  expect(controller.state.page).toBe('communications');
  expect(document.querySelector(`[data-network="${COMMAND}"]`)).not.toBeNull();
  return { bridge, controller };
}

describe('what a change redraws in the shell', () => {
  it.each([
    {
      change: 'a speaker on a network of the page',
      act: (bridge: RecordingBridge) =>
        bridge.emit('voice-state', { network_id: COMMAND, state: 'CONNECTED', speakers: ['Sam'] }),
      redrawn: ['CommunicationsPage', 'SpeakerStrip', 'StatusPanel', `row ${COMMAND}`],
    },
    {
      change: 'a speaker on a network the page does not list',
      act: (bridge: RecordingBridge) =>
        bridge.emit('voice-state', { network_id: 'tutorial-event-network', state: 'CONNECTED', speakers: ['Sam'] }),
      redrawn: ['CommunicationsPage', 'SpeakerStrip', 'StatusPanel'],
    },
    {
      change: 'the same voice state again',
      act: (bridge: RecordingBridge) =>
        bridge.emit('voice-state', { network_id: COMMAND, state: 'CONNECTED', speakers: [] }),
      redrawn: [],
    },
    {
      change: 'the active network reconnecting',
      act: (bridge: RecordingBridge) =>
        bridge.emit('voice-state', { network_id: COMMAND, state: 'RECONNECTING', speakers: [] }),
      redrawn: ['CommunicationsPage', 'PushToTalkButton', 'SpeakerStrip', 'StatusPanel', 'TransmissionBar', `row ${COMMAND}`],
    },
    {
      change: 'a new microphone level',
      act: async (bridge: RecordingBridge) => {
        bridge.on('capture_meter', { dbfs: -20, active: true });
        // The level was steady before: the next reading may be a second away.
        await wait(METER_BAR_STEADY_MS + 100);
      },
      redrawn: ['PushToTalkButton', 'TransmissionBar'],
    },
    {
      change: 'a new connection quality',
      act: async (bridge: RecordingBridge) => {
        bridge.on('connection_quality', 1);
        await wait(QUALITY_PERIOD_MS + 100);
      },
      redrawn: ['SpeakerStrip'],
    },
  ])('$change redraws only what shows it', async ({ act: change, redrawn }) => {
    const { bridge, controller } = await shellListening();
    drawn.length = 0;
    await act(async () => change(bridge));
    await settleDom();
    expect([...new Set(drawn)].sort()).toEqual([...redrawn].sort());
    controller.stop();
  });

  it('a new microphone level on the audio tab redraws its meters, not the page', async () => {
    const { bridge, controller } = await shellListening();
    await act(async () => controller.setView({ page: 'settings', settingsTab: 'audio' }));
    await act(async () => wait(METER_PERIOD_MS * 2));
    drawn.length = 0;
    await act(async () => {
      bridge.on('capture_meter', { dbfs: -10, active: true });
      await wait(METER_PERIOD_MS * 2);
    });
    expect([...new Set(drawn)].sort()).toEqual(['AudioTab', 'MicrophoneMeter', 'PushToTalkButton', 'TransmissionBar']);
    expect(document.querySelector('.voice-threshold')?.getAttribute('data-capture-db')).toBe('-10');
    controller.stop();
  });

  it('shows what the narrower drawings took', async () => {
    const { bridge, controller } = await shellListening();
    await act(async () => {
      bridge.emit('voice-state', { network_id: COMMAND, state: 'CONNECTED', speakers: ['Sam'] });
    });
    await settleDom();
    expect(document.querySelector(`[data-chip="${COMMAND}:Sam"]`)).not.toBeNull();
    await act(async () => {
      bridge.emit('voice-state', { network_id: COMMAND, state: 'RECONNECTING', speakers: [] });
    });
    await settleDom();
    expect(document.querySelector(`[data-chip="${COMMAND}:Sam"]`)).toBeNull();
    expect(screen.getAllByText(/reconnecting/i).length).toBeGreaterThan(0);
    controller.stop();
  });
});

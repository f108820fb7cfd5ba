// Starting a controller on the recording bridge for a test.
import { vi } from 'vitest';
import { RecordingBridge, type BridgeMode } from '../../sandbox/recordingBridge';
import { ClientController, type ControllerOptions } from '../ClientController';

// Lets pending replies and the timers due now run.
export const settle = () => vi.advanceTimersByTimeAsync(0);

export type Booted = { bridge: RecordingBridge; controller: ClientController };

// A controller before start(); answers may still be given on `bridge`.
export function makeController(
  mode: BridgeMode = 'native',
  options: Partial<ControllerOptions> & { search?: string } = {},
): Booted {
  const bridge = new RecordingBridge(mode, options.search ?? '');
  const controller = new ClientController({
    bridge,
    loadWindow: () => Promise.reject(new Error('no window in tests')),
    ...options,
  });
  return { bridge, controller };
}

// Started and settled, with the start-up's calls forgotten.
export async function boot(
  mode: BridgeMode = 'native',
  prepare: (bridge: RecordingBridge) => void = () => {},
  options: Partial<ControllerOptions> & { search?: string } = {},
): Promise<Booted> {
  const booted = makeController(mode, options);
  prepare(booted.bridge);
  booted.controller.start();
  await settle();
  booted.bridge.calls.length = 0;
  return booted;
}

// Calls a flow makes, without the polls' calls.
export const POLLS = new Set(['connection_quality', 'audio_devices', 'capture_meter', 'diagnostics']);
export const flowCalls = (bridge: RecordingBridge) => bridge.log((key) => !POLLS.has(key));

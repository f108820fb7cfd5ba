// Drawing the page on the recording bridge for a screen's test.
import { act, render } from '@testing-library/react';
import { App } from '../App';
import type { PageWindow } from '../bridge/window';
import { ClientController } from '../controller/ClientController';
import { RecordingBridge, type BridgeMode } from '../sandbox/recordingBridge';

export async function drawPage(
  mode: BridgeMode,
  search = '',
  prepare: (bridge: RecordingBridge) => void = () => {},
  window?: PageWindow,
) {
  const bridge = new RecordingBridge(mode, search);
  prepare(bridge);
  const controller = new ClientController({ bridge, search, loadWindow: () => (window ? Promise.resolve(window) : new Promise(() => {})), document });
  controller.start();
  const view = render(<App controller={controller} />);
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  return { bridge, controller, view };
}

// Lets the page's pending replies arrive and the screens redraw.
export async function settleDom(): Promise<void> {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

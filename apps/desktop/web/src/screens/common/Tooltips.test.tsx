import { act, cleanup, fireEvent, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { drawPage } from '../testing';

afterEach(() => cleanup());

const tooltip = () => document.querySelector('.page-tooltip')?.textContent ?? null;

describe('the page tooltips', () => {
  it('show after a pause over a button and follow its text when a press changes it', async () => {
    const { controller, view } = await drawPage('tutorial', '?tutorial=1');
    const mute = view.container.querySelector('.transmission-bar [data-tooltip="Mute microphone"]') as HTMLButtonElement;
    expect(mute).not.toBeNull();
    fireEvent.pointerOver(mute);
    expect(tooltip()).toBeNull();
    await waitFor(() => expect(tooltip()).toBe('Mute microphone'), { timeout: 2000 });

    // The pointer stays where it is: the shown text is the button's new one.
    await act(async () => {
      fireEvent.click(mute);
    });
    await waitFor(() => expect(tooltip()).toBe('Unmute microphone'));

    fireEvent.pointerOut(mute, { relatedTarget: null });
    expect(tooltip()).toBeNull();
    controller.stop();
  });

  it('never shows for an element left before the pause, nor after a key press', async () => {
    const { controller, view } = await drawPage('tutorial', '?tutorial=1');
    const [first, second] = view.container.querySelectorAll('.transmission-bar [data-tooltip]');
    fireEvent.pointerOver(first!);
    fireEvent.pointerOver(view.container.querySelector('.app-shell')!);
    fireEvent.pointerOver(second!);
    fireEvent.keyDown(document, { key: 'a' });
    await new Promise((resolve) => setTimeout(resolve, 700));
    expect(tooltip()).toBeNull();
    controller.stop();
  });
});

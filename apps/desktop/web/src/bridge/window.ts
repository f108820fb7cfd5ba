// The page's own window, through the shell's window commands. Loaded on
// demand, and only inside the shell.
import { shellInterface, type NativeEvent, type Unlisten } from './shell';

export type ResizeDirection =
  | 'North'
  | 'South'
  | 'East'
  | 'West'
  | 'NorthEast'
  | 'NorthWest'
  | 'SouthEast'
  | 'SouthWest';

export type PhysicalPosition = { x: number; y: number };
export type PhysicalSize = { width: number; height: number };

export interface PageWindow {
  readonly label: string;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  isMaximized(): Promise<boolean>;
  close(): Promise<void>;
  scaleFactor(): Promise<number>;
  startDragging(): Promise<void>;
  startResizeDragging(direction: ResizeDirection): Promise<void>;
  onMoved(handler: (position: PhysicalPosition) => void): Promise<Unlisten>;
  onResized(handler: (size: PhysicalSize) => void): Promise<Unlisten>;
}

export function getCurrentWindow(): PageWindow {
  const shell = shellInterface();
  const label = shell.windowLabel;
  const command = (name: string, args: Record<string, unknown> = {}) =>
    shell.invoke(`plugin:window|${name}`, { label, ...args });
  const done = async (name: string, args?: Record<string, unknown>) => {
    await command(name, args);
  };
  return {
    label,
    minimize: () => done('minimize'),
    toggleMaximize: () => done('toggle_maximize'),
    isMaximized: async () => (await command('is_maximized')) === true,
    close: () => done('close'),
    scaleFactor: async () => Number(await command('scale_factor')),
    startDragging: () => done('start_dragging'),
    startResizeDragging: (direction) => done('start_resize_dragging', { direction }),
    onMoved: (handler) =>
      shell.listen('shell:window-moved', (event: NativeEvent) => handler(event.payload as PhysicalPosition)),
    onResized: (handler) =>
      shell.listen('shell:window-resized', (event: NativeEvent) => handler(event.payload as PhysicalSize)),
  };
}

// What serves the page in tutorial mode instead of the native side: fixed
// sandbox data, the edited preferences in memory, and the two events the
// tours need. Nothing fails and nothing leaves the page.
import type { Preferences } from '../bridge/preferences';
import type { NativeEvent, Unlisten } from '../bridge/shell';
import { sandboxData, type SandboxData } from './data';
import { SandboxRadio } from './radio';

export interface TutorialBackend {
  call(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: NativeEvent) => void): Promise<Unlisten>;
}

const API_PREFIX = '/api/v1';

// The backend path without its prefix and query string.
function apiPath(path: unknown): string {
  let text = String(path);
  if (text.startsWith(API_PREFIX)) text = text.slice(API_PREFIX.length);
  const query = text.indexOf('?');
  return query < 0 ? text : text.slice(0, query);
}

export class SandboxBackend implements TutorialBackend {
  private stored: Preferences;
  private readonly data: SandboxData;
  private readonly handlers = new Map<string, Set<(event: NativeEvent) => void>>();
  private readonly radio = new SandboxRadio();

  constructor(defaults: Preferences, search: string) {
    this.data = sandboxData(defaults, search);
    this.stored = structuredClone(this.data.preferences);
  }

  call(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    return Promise.resolve(this.answer(command, args));
  }

  listen(event: string, handler: (event: NativeEvent) => void): Promise<Unlisten> {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    const handlers = set;
    handlers.add(handler);
    return Promise.resolve(() => {
      handlers.delete(handler);
    });
  }

  // Calls every handler of the event at once, in registration order.
  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.handlers.get(event) ?? [])]) handler({ event, id: 0, payload });
  }

  private answer(command: string, args: Record<string, unknown>): unknown {
    const data = this.data;
    const radio = this.radio.answer(command, args);
    if (radio !== undefined) return radio;
    switch (command) {
      case 'preferences':
        return structuredClone(this.stored);
      case 'save_preferences':
        this.stored = structuredClone(args.value as Preferences);
        return null;
      case 'audio_devices':
        return structuredClone(data.audioDevices);
      case 'configure_audio':
        this.stored = { ...this.stored, input: args.input as string | null, output: args.output as string | null };
        return null;
      case 'diagnostics':
        return structuredClone(data.diagnostics);
      case 'check_update':
        return { available: false };
      case 'connection_quality':
        return 3;
      case 'ptt':
        this.emit('ptt-state', args.pressed === true ? this.stored.active_network : null);
        return null;
      case 'radio_regisseurs':
      case 'radio_incoming_transfers':
        return [];
      case 'capture_binding':
        this.emit('binding-captured', { device: 'keyboard', code: 32, action: 'common', modifiers: [], shortcut: 'Space' });
        return null;
      case 'api':
        return this.api(apiPath(args.path));
      default:
        return null;
    }
  }

  private api(path: string): unknown {
    const data = this.data;
    switch (path) {
      case '/me':
        return structuredClone(data.user);
      case '/me/organizations':
        return [structuredClone(data.organization)];
      case '/me/networks':
        return structuredClone(data.networks);
      case '/me/operations':
        return structuredClone(data.events);
      case '/me/radio':
        return structuredClone(data.radio);
      default:
        return [];
    }
  }
}

// `search` is the page address's query string.
export function createTutorialBackend(preferences: Preferences, search = ''): SandboxBackend {
  return new SandboxBackend(preferences, search);
}

import type { Preferences } from './preferences';
import type { NativeEvent, Unlisten } from './shell';

// What serves the page in tutorial mode instead of the native side.
export interface TutorialBackend {
  call(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: NativeEvent) => void): Promise<Unlisten>;
}

export const TUTORIAL_UNAVAILABLE = 'tutorial_unavailable';

// Keeps the preferences in memory and refuses every other command until the
// sandbox data exists.
class PreferencesOnlyTutorialBackend implements TutorialBackend {
  private preferences: Preferences;
  private readonly handlers = new Map<string, Set<(event: NativeEvent) => void>>();

  constructor(preferences: Preferences) {
    this.preferences = preferences;
  }

  call(command: string, args: Record<string, unknown>): Promise<unknown> {
    switch (command) {
      case 'wait_for_native':
        return Promise.resolve(null);
      case 'preferences':
        return Promise.resolve(structuredClone(this.preferences));
      case 'save_preferences':
        this.preferences = structuredClone(args.value as Preferences);
        return Promise.resolve(null);
      default:
        return Promise.reject(new Error(TUTORIAL_UNAVAILABLE));
    }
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
}

export function createTutorialBackend(preferences: Preferences): TutorialBackend {
  return new PreferencesOnlyTutorialBackend(preferences);
}

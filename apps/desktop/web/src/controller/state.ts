// Everything more than one screen needs, in one record. The controller is
// the only writer; screens read it and call the controller's operations.
import { DEFAULT_PREFERENCES } from '../bridge/defaults';
import type { Dsp, Preferences } from '../bridge/preferences';
import type {
  AudioDevice,
  CaptureMeter,
  Diagnostics,
  EventRecord,
  NetworkRecord,
  Organization,
  RadioStation,
  UpdateProgress,
  User,
  VoiceEvent,
} from '../bridge/records';

export type ControlState = 'CONNECTED' | 'OFFLINE' | 'DEGRADED';
export type UpdateStatus = 'idle' | 'checking' | 'available' | 'none' | 'downloading' | 'installing' | 'error';
export type AudioStatus = 'pending' | 'ready' | 'failed';
export type NetworkTab = 'GENERAL' | 'COLLABORATIVE';
export type Learning = null | 'help' | { chapters: string[] };
export type BindingSlot = 0 | 1;
export type BindingCapture = { action: string; slot: BindingSlot };

export const SETTINGS_TABS = ['audio', 'controls', 'interface', 'overlay', 'updates'] as const;
export type SettingsTab = (typeof SETTINGS_TABS)[number];

export function isSettingsTab(value: unknown): value is SettingsTab {
  return typeof value === 'string' && (SETTINGS_TABS as readonly string[]).includes(value);
}

export type ControllerState = {
  preferences: Preferences;
  user: User | null;
  organizations: Organization[];
  networks: NetworkRecord[];
  // A network list of the current organisation has arrived since start-up;
  // until then an empty list says nothing about the saved active network.
  networksKnown: boolean;
  events: EventRecord[];
  radioStation: RadioStation | null;
  networkTab: NetworkTab;
  page: string;
  setupShown: boolean;
  learning: Learning;
  sessionLoaded: boolean;
  // A sign-in may be stored and the session is still being loaded, or
  // loading it failed for want of the service and is tried again.
  sessionConnecting: boolean;
  error: string;
  busy: boolean;
  invitationLink: string;
  controlState: string;
  voices: Record<string, VoiceEvent>;
  transmitting: string | null;
  microphoneMuted: boolean;
  deafened: boolean;
  audioDevices: AudioDevice[];
  diagnostics: Diagnostics | null;
  diagnosticsFailed: boolean;
  detailedStats: boolean;
  captureMeter: CaptureMeter;
  // From the meter readings: none before the first one.
  microphoneOpen: boolean | null;
  bindingCapture: BindingCapture | null;
  settingsNetwork: string | null;
  membersNetwork: string | null;
  updateVersion: string | null;
  updateStatus: UpdateStatus;
  // False when the last check said this installation cannot replace itself.
  updateInstallable: boolean;
  updateProgress: UpdateProgress | null;
  minimumVersion: boolean;
  audioStatus: AudioStatus;
  microphoneAccessDenied: boolean;
  microphoneTest: boolean;
  settingsTab: SettingsTab;
  editedDsp: Dsp;
  settingsSaved: boolean;
  quality: number;
  maximized: boolean;
  // The page's window is on screen (not minimised or hidden).
  windowShown: boolean;
  failedLogo: string | null;
  hudOrganization: string;
  hudLocalUser: string;
};

export const METER_FLOOR: CaptureMeter = Object.freeze({ dbfs: -100, active: false });

// `search` is the page address's query string; only tutorial mode reads it.
export function initialState(tutorialMode: boolean, search: string): ControllerState {
  const query = new URLSearchParams(search);
  const page = tutorialMode ? query.get('page') : null;
  const tab = tutorialMode ? query.get('tab') : null;
  const preferences = structuredClone(DEFAULT_PREFERENCES) as Preferences;
  return {
    preferences,
    user: null,
    organizations: [],
    networks: [],
    networksKnown: false,
    events: [],
    radioStation: null,
    networkTab: 'GENERAL',
    page: page ?? 'communications',
    setupShown: false,
    learning: null,
    sessionLoaded: false,
    sessionConnecting: false,
    error: '',
    busy: false,
    invitationLink: '',
    controlState: 'OFFLINE',
    voices: {},
    transmitting: null,
    microphoneMuted: false,
    deafened: false,
    audioDevices: [],
    diagnostics: null,
    diagnosticsFailed: false,
    detailedStats: false,
    captureMeter: METER_FLOOR,
    microphoneOpen: null,
    bindingCapture: null,
    settingsNetwork: null,
    membersNetwork: null,
    updateVersion: null,
    updateStatus: 'idle',
    updateInstallable: true,
    updateProgress: null,
    minimumVersion: false,
    audioStatus: 'pending',
    microphoneAccessDenied: false,
    microphoneTest: false,
    settingsTab: isSettingsTab(tab) ? tab : 'audio',
    editedDsp: structuredClone(preferences.dsp),
    settingsSaved: false,
    quality: 1,
    maximized: false,
    windowShown: true,
    failedLogo: null,
    hudOrganization: 'Organisation',
    hudLocalUser: '',
  };
}

// The page's controller: loads the preferences, the session and the
// organisation, follows the native events, runs the polls, and offers the
// operations the screens call. Plain TypeScript; screens subscribe to its
// state and never talk to the native side themselves.
import { DEFAULT_NETWORK_SETTINGS } from '../bridge/defaults';
import { errorCode, type EventHandler, type NativeBridge, type Unlisten } from '../bridge/nativeBridge';
import type { Binding, Dsp, NetworkSettings, Preferences } from '../bridge/preferences';
import type {
  AccessDenied,
  AudioDevice,
  CaptureMeter,
  CapturedBinding,
  Diagnostics,
  TrackProgress,
  TutorialProgress,
  UpdateCheck,
  UpdateProgress,
  User,
  VoiceEvent,
} from '../bridge/records';
import type { PageWindow } from '../bridge/window';
import { mergeBinding } from './bindings';
import { ControllerCore } from './core';
import {
  availableChapters,
  canManageRadio,
  chapterDone,
  chosenOrganization,
  clampQuality,
  type PageMode,
} from './derived';
import { applyBranding, applyLook } from './documentEffects';
import { Poll } from './poll';
import { SessionFlow } from './session';
import type { Patch } from './core';
import { initialState, METER_FLOOR, type BindingSlot, type ControllerState, type UpdateStatus } from './state';
import { TOUR_ROUTES } from './tourRoutes';

export type { ControllerState } from './state';

export const QUALITY_PERIOD_MS = 2_000;
export const DEVICES_PERIOD_MS = 5_000;
export const ORGANIZATION_PERIOD_MS = 10_000;
export const DIAGNOSTICS_PERIOD_MS = 5_000;
export const DIAGNOSTICS_TIMEOUT_MS = 7_000;
export const METER_PERIOD_MS = 100;
export const UPDATE_NONE_MS = 1_800;
export const SETTINGS_SAVED_MS = 2_400;

export type ControllerOptions = {
  bridge: NativeBridge;
  // The page address's query string.
  search?: string;
  // The page's own window, loaded on demand (inside the shell only).
  loadWindow?: () => Promise<PageWindow>;
  // Where the page's window loses focus.
  focusTarget?: EventTarget | null;
  // The document whose language, classes and colours follow the state.
  document?: Document | null;
};

export type WindowKind = 'minimize' | 'maximize' | 'close';

const defaultWindow = () => import('../bridge/window').then((module) => module.getCurrentWindow());

export class ClientController {
  readonly mode: PageMode;
  private readonly core: ControllerCore;
  private readonly session: SessionFlow;
  private readonly loadWindow: () => Promise<PageWindow>;
  private readonly focusTarget: EventTarget | null;
  private readonly document: Document | null;
  private registrations: Promise<Unlisten>[] = [];
  private started = false;

  private pendingCapture: { action: string; slot: BindingSlot } | null = null;
  private readonly offered = new Set<string>();
  private pendingDiagnostics: Promise<void> | null = null;
  private volumeChain: Promise<unknown> = Promise.resolve();
  private savedTimer: ReturnType<typeof setTimeout> | null = null;
  private updateNoneTimer: ReturnType<typeof setTimeout> | null = null;
  private brandedFor: unknown = undefined;
  private meterActive = false;

  private readonly qualityPoll = new Poll(() => this.pollQuality(), {
    kind: 'every',
    first: 0,
    period: QUALITY_PERIOD_MS,
  });
  private readonly devicesPoll = new Poll(() => this.refreshAudioDevices().catch(this.reportError), {
    kind: 'every',
    first: 0,
    period: DEVICES_PERIOD_MS,
  });
  private readonly organizationPoll = new Poll(() => this.pollOrganization(), {
    kind: 'every',
    first: ORGANIZATION_PERIOD_MS,
    period: ORGANIZATION_PERIOD_MS,
  });
  private readonly diagnosticsPoll = new Poll(() => this.refreshDiagnostics(), {
    kind: 'after',
    period: DIAGNOSTICS_PERIOD_MS,
  });
  private readonly meterPoll = new Poll(() => this.pollMeter(), { kind: 'after', period: METER_PERIOD_MS });

  constructor(options: ControllerOptions) {
    const { bridge } = options;
    const search = options.search ?? '';
    this.mode = {
      tutorialMode: bridge.tutorialMode,
      nativeAvailable: bridge.nativeAvailable,
      hudMode: new URLSearchParams(search).has('overlay'),
    };
    this.core = new ControllerCore(bridge, initialState(bridge.tutorialMode, search), (previous) =>
      this.afterChange(previous),
    );
    this.session = new SessionFlow(this.core);
    this.loadWindow = options.loadWindow ?? defaultWindow;
    this.focusTarget = options.focusTarget ?? null;
    this.document = options.document ?? null;
  }

  // --- state -------------------------------------------------------------

  get state(): ControllerState {
    return this.core.state;
  }
  readonly getState = (): ControllerState => this.core.getState();
  readonly subscribe = (listener: () => void): (() => void) => this.core.subscribe(listener);

  // Only the store-migration notice calls commands of its own.
  get bridge(): NativeBridge {
    return this.core.bridge;
  }
  private set(patch: Patch | ((state: ControllerState) => Patch)): void {
    this.core.set(patch);
  }

  // --- life --------------------------------------------------------------

  // Once, when the page loads.
  start(): void {
    if (this.started) return;
    this.started = true;
    this.focusTarget?.addEventListener('blur', this.onBlur);
    this.applyDocument(true);
    const { tutorialMode, nativeAvailable, hudMode } = this.mode;
    if (!hudMode && (nativeAvailable || tutorialMode)) {
      this.startUpdateCheck();
      this.listen();
      void this.load();
    }
    if (nativeAvailable && !hudMode) void this.followWindow();
    this.reconcilePolls();
  }

  stop(): void {
    if (!this.started) return;
    this.started = false;
    this.focusTarget?.removeEventListener('blur', this.onBlur);
    for (const registration of this.registrations) {
      registration.then(
        (unlisten) => unlisten(),
        () => {},
      );
    }
    this.registrations = [];
    for (const poll of this.polls()) poll.stop();
    this.meterActive = false;
    if (this.savedTimer !== null) clearTimeout(this.savedTimer);
    if (this.updateNoneTimer !== null) clearTimeout(this.updateNoneTimer);
    this.savedTimer = null;
    this.updateNoneTimer = null;
  }

  private startUpdateCheck(): void {
    this.set({ updateStatus: 'checking' });
    this.bridge.callNative<UpdateCheck | null>('check_update').then(
      (reply) =>
        this.set(
          reply?.available === true
            ? { updateVersion: reply.version ?? null, updateStatus: 'available' }
            : { updateVersion: null, updateStatus: 'idle' },
        ),
      () => this.set({ updateStatus: 'idle' }),
    );
  }

  private async load(): Promise<void> {
    try {
      const preferences = await this.bridge.callNative<Preferences>('preferences');
      this.set({ preferences, editedDsp: structuredClone(preferences.dsp) });
      this.session.loadSession().catch((failure: unknown) => {
        // A missing or expired sign-in leaves the sign-in screen, unannounced.
        if (!errorCode(failure).includes('session')) this.reportError(failure);
      });
      let audioReady = true;
      try {
        await this.bridge.callNative('initialize_audio');
      } catch (failure) {
        audioReady = false;
        this.reportError(failure);
      }
      await this.refreshAudioDevices();
      this.set({ audioStatus: audioReady ? 'ready' : 'failed' });
    } catch (failure) {
      this.set({ audioStatus: 'failed' });
      this.reportError(failure);
    }
  }

  private async followWindow(): Promise<void> {
    try {
      const window = await this.loadWindow();
      const read = () =>
        window.isMaximized().then(
          (maximized) => this.set({ maximized }),
          () => {},
        );
      await read();
      if (this.started) this.registrations.push(window.onResized(() => void read()));
    } catch {
      // The window state is cosmetic; without it the title bar shows "maximize".
    }
  }

  // --- native events -----------------------------------------------------

  private listen(): void {
    const on = (event: string, react: (payload: unknown) => void) => {
      const handler: EventHandler = (received) => react(received.payload);
      this.registrations.push(this.bridge.listenNative(event, handler));
    };
    on('minimum-version', (payload) => this.set({ minimumVersion: payload === true }));
    on('preferences-updated', (payload) => {
      const preferences = payload as Preferences;
      this.set(this.core.previewing ? { preferences } : { preferences, editedDsp: structuredClone(preferences.dsp) });
    });
    on('update-available', (payload) => this.set({ updateVersion: String(payload), updateStatus: 'available' }));
    on('update-progress', (payload) => this.onUpdateProgress(payload as UpdateProgress));
    on('control-state', (payload) => this.set({ controlState: String(payload) }));
    on('organization-access-denied', (payload) => {
      const denied = payload as AccessDenied;
      this.set((state) => ({
        organizations: state.organizations.filter((organization) => organization.id !== denied.organization_id),
        networks: [],
        events: [],
        radioStation: null,
        transmitting: null,
        voices: {},
        controlState: 'OFFLINE',
      }));
      this.reportError(denied.code);
    });
    on('networks-updated', (payload) => this.set({ networks: payload as ControllerState['networks'], networksKnown: true }));
    on('ptt-state', (payload) => this.set({ transmitting: typeof payload === 'string' ? payload : null }));
    on('voice-state', (payload) => {
      const voice = payload as VoiceEvent;
      this.set((state) => ({ voices: { ...state.voices, [voice.network_id]: voice } }));
    });
    on('voice-error', (payload) => this.reportError(payload));
    on('radio-state', (payload) => this.set({ radioStation: (payload ?? null) as ControllerState['radioStation'] }));
    on('radio-error', (payload) => this.reportError(payload));
    on('active-network', (payload) =>
      this.set((state) => ({
        preferences: { ...state.preferences, active_network: typeof payload === 'string' ? payload : null },
      })),
    );
    on('input-disconnected', () => this.reportError('input_disconnected'));
    on('binding-captured', (payload) => this.onBindingCaptured(payload as CapturedBinding));
  }

  private onUpdateProgress(progress: UpdateProgress): void {
    this.set((state) => {
      if (progress.phase !== 'downloading') return { updateStatus: progress.phase as UpdateStatus, updateProgress: progress };
      const before = state.updateProgress?.phase === 'downloading' ? state.updateProgress.downloaded : 0;
      return {
        updateStatus: 'downloading',
        updateProgress: { ...progress, downloaded: progress.downloaded + before },
      };
    });
  }

  private onBindingCaptured(captured: CapturedBinding): void {
    const pending = this.pendingCapture;
    if (!pending) return;
    const binding: Binding = { ...captured, modifiers: captured.modifiers ?? [], action: pending.action };
    const record: Preferences = {
      ...this.state.preferences,
      bindings: mergeBinding(this.state.preferences.bindings, binding, pending.slot),
    };
    this.pendingCapture = null;
    this.set({ preferences: record, bindingCapture: null });
    this.bridge.callNative('save_preferences', { value: record }).catch(this.reportError);
  }

  private readonly onBlur = (): void => {
    if (this.state.preferences.mode !== 'HOLD') return;
    this.bridge.callNative('ptt', { pressed: false }).catch(() => {});
  };

  // --- polls -------------------------------------------------------------

  private polls(): Poll[] {
    return [this.qualityPoll, this.devicesPoll, this.organizationPoll, this.diagnosticsPoll, this.meterPoll];
  }

  private reconcilePolls(): void {
    if (!this.started) return;
    const state = this.state;
    const { nativeAvailable, tutorialMode, hudMode } = this.mode;
    const native = nativeAvailable && !hudMode;
    const toggle = (poll: Poll, wanted: boolean, key: unknown = true) => (wanted ? poll.want(key) : poll.stop());

    toggle(this.qualityPoll, native);
    toggle(
      this.devicesPoll,
      native && state.audioStatus !== 'pending' && (state.setupShown || state.page === 'settings'),
    );
    // The count restarts whenever the user record changes.
    toggle(this.organizationPoll, (nativeAvailable || tutorialMode) && state.user !== null, state.user);
    toggle(
      this.diagnosticsPoll,
      (nativeAvailable || tutorialMode) && (tutorialMode || state.page === 'diagnostics'),
      state.detailedStats,
    );
    const metering = native && state.user !== null && state.page === 'settings' && state.settingsTab === 'audio';
    if (!metering) {
      this.meterActive = false;
      this.meterPoll.stop();
    } else if (!this.meterActive) {
      // Entering the audio tab starts from silence.
      this.meterActive = true;
      this.set({ captureMeter: METER_FLOOR });
      this.meterPoll.want(true);
    }
  }

  private async pollQuality(): Promise<void> {
    try {
      const quality = await this.bridge.callNative<unknown>('connection_quality');
      if (typeof quality === 'number' && Number.isFinite(quality)) this.set({ quality: clampQuality(quality) });
    } catch {
      // The bars keep their last value.
    }
  }

  private async pollOrganization(): Promise<void> {
    const organization = this.state.preferences.organization;
    if (!organization) return;
    try {
      await this.session.loadOrganization(organization);
    } catch (failure) {
      const code = errorCode(failure);
      if (code.includes('client_access_required') || code.includes('subscription_required')) {
        this.set({ controlState: 'OFFLINE' });
        this.reportError(failure);
      } else {
        this.set({ controlState: 'DEGRADED' });
      }
    }
  }

  private async pollMeter(): Promise<void> {
    try {
      const reading = await this.bridge.callNative<CaptureMeter | null>('capture_meter');
      this.set({ captureMeter: reading?.active === true ? reading : METER_FLOOR });
    } catch {
      this.set({ captureMeter: METER_FLOOR });
    }
  }

  // --- effects of a change -----------------------------------------------

  private afterChange(previous: ControllerState): void {
    const state = this.state;
    const before = chosenOrganization(previous);
    const now = chosenOrganization(state);

    // A saved active network must name a joined network. Until a network list
    // has arrived an empty list proves nothing, so the saved choice is kept.
    if (
      (previous.networks !== state.networks ||
        previous.networksKnown !== state.networksKnown ||
        previous.preferences.active_network !== state.preferences.active_network) &&
      state.networksKnown &&
      state.preferences.active_network !== null &&
      !state.networks.some((network) => network.id === state.preferences.active_network && network.joined)
    ) {
      const record = { ...state.preferences, active_network: null };
      this.set({ preferences: record });
      this.bridge.callNative('save_preferences', { value: record }).catch(() => {});
    }

    if (before?.id !== now?.id || before?.branding?.logo !== now?.branding?.logo) {
      if (this.state.failedLogo !== null) this.set({ failedLogo: null });
    }
    if (previous.user?.id !== state.user?.id && this.state.learning !== null) this.set({ learning: null });

    if (
      previous.user !== state.user ||
      before?.id !== now?.id ||
      previous.sessionLoaded !== state.sessionLoaded ||
      previous.setupShown !== state.setupShown ||
      previous.learning !== state.learning ||
      previous.page !== state.page ||
      previous.settingsTab !== state.settingsTab ||
      canManageRadio(previous) !== canManageRadio(state)
    ) {
      this.offerTours();
    }

    this.reconcilePolls();
    this.applyDocument(false);
  }

  private offerTours(): void {
    const state = this.state;
    const { user } = state;
    if (this.mode.tutorialMode || this.mode.hudMode || !user || !chosenOrganization(state)) return;
    if (!state.sessionLoaded || state.setupShown || state.learning !== null) return;
    const progress = user.tutorial_progress?.client;
    const chapters = availableChapters(state).filter((chapter) => {
      const route = TOUR_ROUTES[chapter];
      return (
        route !== undefined &&
        route.page === state.page &&
        (route.tab === undefined || route.tab === state.settingsTab) &&
        !chapterDone(progress, chapter) &&
        !this.offered.has(`${user.id}:${chapter}`)
      );
    });
    if (chapters.length === 0) return;
    for (const chapter of chapters) this.offered.add(`${user.id}:${chapter}`);
    this.set({ learning: { chapters } });
  }

  private applyDocument(force: boolean): void {
    const document = this.document;
    if (!document) return;
    const state = this.state;
    applyLook(document, {
      language: state.preferences.language,
      highContrast: state.preferences.high_contrast,
      reducedMotion: state.preferences.reduced_motion,
      compact: state.preferences.compact,
      overlay: this.mode.hudMode,
    });
    const organization = chosenOrganization(state);
    const key = organization ? `${organization.id}|${JSON.stringify(organization.branding ?? null)}` : null;
    if (force || key !== this.brandedFor) {
      this.brandedFor = key;
      applyBranding(document, organization);
    }
  }

  // --- operations: errors, busy, preferences ------------------------------

  readonly reportError = (failure: unknown): void => this.core.reportError(failure);
  readonly runBusy = (action: () => Promise<unknown>): Promise<void> => this.core.runBusy(action);
  readonly savePreferences = (record: Preferences): Promise<void> => this.core.savePreferences(record);

  // View state that only the page keeps.
  setView(
    patch: Partial<
      Pick<
        ControllerState,
        | 'page'
        | 'settingsTab'
        | 'networkTab'
        | 'learning'
        | 'setupShown'
        | 'settingsNetwork'
        | 'membersNetwork'
        | 'invitationLink'
        | 'detailedStats'
        | 'failedLogo'
        | 'updateStatus'
        | 'error'
        | 'microphoneMuted'
        | 'deafened'
      >
    >,
  ): void {
    this.set(patch);
  }

  // A change held in memory only (the language switch of the sign-in
  // screen); it is saved with the next save of the preferences.
  editPreferences(change: Partial<Preferences>): void {
    this.set((state) => ({ preferences: { ...state.preferences, ...change } }));
  }

  // --- operations: session and organisation -------------------------------

  readonly loadSession = (): Promise<void> => this.session.loadSession();
  readonly loadOrganization = (id: string): Promise<void> => this.session.loadOrganization(id);
  readonly loadRadioState = (id: string): Promise<void> => this.session.loadRadioState(id);
  readonly showOverlay = (record: Preferences): void => this.session.showOverlay(record);
  readonly enterInvitation = (link: string): Promise<void> => this.session.enterInvitation(link);
  readonly chooseOrganization = (id: string): Promise<void> => this.session.chooseOrganization(id);
  readonly selectNetwork = (network: ControllerState['networks'][number]): Promise<void> =>
    this.session.selectNetwork(network);
  readonly clearTransmitTarget = (): Promise<void> => this.session.clearTransmitTarget();
  readonly setNetworkMembership = (network: ControllerState['networks'][number], join: boolean): Promise<void> =>
    this.session.setNetworkMembership(network, join);
  readonly joinEvent = (event: ControllerState['events'][number]): Promise<void> => this.session.joinEvent(event);
  readonly leaveEvent = (event: ControllerState['events'][number]): Promise<void> => this.session.leaveEvent(event);

  // Sign-in through the browser, then the session it opened.
  readonly signIn = async (): Promise<void> => {
    await this.bridge.callNative('login');
    await this.session.loadSession();
  };

  readonly openMicrophoneSettings = (): Promise<unknown> => this.bridge.callNative('open_microphone_settings');

  // The on-screen push-to-talk button; a refusal is shown.
  readonly pushToTalk = (pressed: boolean): Promise<void> =>
    this.bridge.callNative('ptt', { pressed }).then(() => {}, this.reportError);

  // --- operations: audio -------------------------------------------------

  readonly refreshAudioDevices = async (): Promise<void> => {
    const audioDevices = await this.bridge.callNative<AudioDevice[]>('audio_devices');
    this.set({ audioDevices });
  };

  readonly withMicrophoneAccess = async <T>(pending: Promise<T>): Promise<T> => {
    try {
      const reply = await pending;
      this.set({ microphoneAccessDenied: false });
      return reply;
    } catch (failure) {
      if (errorCode(failure) === 'audio_device_unavailable') this.set({ microphoneAccessDenied: false });
      throw failure;
    }
  };

  readonly applyAudioDevices = async (): Promise<void> => {
    if (this.state.microphoneTest) {
      await this.bridge.callNative('microphone_test', { enabled: false });
      this.set({ microphoneTest: false });
    }
    const { input, output } = this.state.preferences;
    await this.withMicrophoneAccess(this.bridge.callNative('configure_audio', { input, output }));
  };

  // The microphone self-monitor; switching it on needs both devices.
  readonly setMicrophoneTest = async (enabled: boolean): Promise<void> => {
    const call = this.bridge.callNative('microphone_test', { enabled });
    await (enabled ? this.withMicrophoneAccess(call) : call);
    this.set({ microphoneTest: enabled });
  };

  readonly previewDsp = (change: Partial<Dsp>): void => {
    const editedDsp = { ...this.state.editedDsp, ...change };
    this.core.previewing = true;
    this.set({ editedDsp });
    this.bridge.callNative('preview_dsp', { value: editedDsp }).catch(this.reportError);
  };

  readonly saveSettings = async (): Promise<void> => {
    const { settingsTab, preferences, editedDsp } = this.state;
    const audio = settingsTab === 'audio';
    await this.savePreferences(audio ? { ...preferences, dsp: editedDsp } : preferences);
    if (audio) this.core.previewing = false;
    this.set({ settingsSaved: true });
    if (this.savedTimer !== null) clearTimeout(this.savedTimer);
    this.savedTimer = setTimeout(() => {
      this.savedTimer = null;
      this.set({ settingsSaved: false });
    }, SETTINGS_SAVED_MS);
  };

  readonly updateNetworkSettings = (bindingKey: string, change: Partial<NetworkSettings>): Promise<void> => {
    const preferences = this.state.preferences;
    const entry = preferences.network_settings[bindingKey] ?? DEFAULT_NETWORK_SETTINGS;
    return this.savePreferences({
      ...preferences,
      network_settings: { ...preferences.network_settings, [bindingKey]: { ...entry, ...change } },
    });
  };

  readonly setParticipantVolume = (participantId: string, gain: number): void => {
    if (!Number.isFinite(gain)) return;
    const clamped = Math.min(2, Math.max(0, gain));
    const volumes = { ...this.state.preferences.participant_volumes };
    if (clamped === 1) delete volumes[participantId];
    else volumes[participantId] = clamped;
    this.set((state) => ({ preferences: { ...state.preferences, participant_volumes: volumes } }));
    // In the order of the changes, whatever the previous call's outcome.
    this.volumeChain = this.volumeChain
      .then(
        () => undefined,
        () => undefined,
      )
      .then(() => this.bridge.callNative('set_participant_volume', { participantId, gain: clamped }))
      .catch(this.reportError);
  };

  // --- operations: bindings ----------------------------------------------

  readonly startBindingCapture = async (action: string, slot: BindingSlot): Promise<void> => {
    this.pendingCapture = { action, slot };
    this.set({ bindingCapture: { action, slot } });
    await this.bridge.callNative('capture_binding', { enabled: true });
  };

  readonly cancelBindingCapture = async (): Promise<void> => {
    this.pendingCapture = null;
    this.set({ bindingCapture: null });
    await this.bridge.callNative('capture_binding', { enabled: false });
  };

  // --- operations: updates -----------------------------------------------

  readonly checkForUpdate = async (): Promise<void> => {
    this.set({ updateStatus: 'checking', updateProgress: null });
    try {
      const reply = await this.bridge.callNative<UpdateCheck | null>('check_update');
      if (reply?.available === true) {
        this.set({ updateVersion: reply.version ?? null, updateStatus: 'available' });
        return;
      }
      this.set({ updateVersion: null, updateStatus: 'none' });
      if (this.updateNoneTimer !== null) clearTimeout(this.updateNoneTimer);
      this.updateNoneTimer = setTimeout(() => {
        this.updateNoneTimer = null;
        if (this.state.updateStatus === 'none') this.set({ updateStatus: 'idle' });
      }, UPDATE_NONE_MS);
    } catch (failure) {
      this.set({ updateStatus: 'error' });
      this.reportError(failure);
    }
  };

  readonly installUpdate = async (): Promise<void> => {
    this.set({ updateStatus: 'downloading', updateProgress: { phase: 'downloading', downloaded: 0, total: null } });
    try {
      await this.bridge.callNative('install_update');
    } catch (failure) {
      this.set({ updateStatus: 'error' });
      this.reportError(failure);
    }
  };

  // --- operations: diagnostics -------------------------------------------

  // One fetch at a time; a reply after the deadline is dropped.
  readonly refreshDiagnostics = (): Promise<void> => {
    if (this.pendingDiagnostics) return this.pendingDiagnostics;
    const fetch = this.bridge.callNative<Diagnostics>('diagnostics', { detailedStats: this.state.detailedStats });
    let timer: ReturnType<typeof setTimeout> | null = null;
    const deadline = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error('diagnostics_timeout')), DIAGNOSTICS_TIMEOUT_MS);
    });
    const race = Promise.race([fetch, deadline]).then(
      (diagnostics) => this.set({ diagnostics, diagnosticsFailed: false }),
      () => this.set({ diagnosticsFailed: true }),
    );
    const done = race.finally(() => {
      if (timer !== null) clearTimeout(timer);
    });
    this.pendingDiagnostics = done;
    const release = () => {
      if (this.pendingDiagnostics === done) this.pendingDiagnostics = null;
    };
    fetch.then(release, release);
    return done;
  };

  // --- operations: tutorial progress -------------------------------------

  readonly saveTutorialProgress = async (update: { chapter: string; status: string }): Promise<void> => {
    const userId = this.state.user?.id;
    const reply = await this.bridge.callApi<TutorialProgress | null>('/me/tutorials', 'POST', {
      track: 'client',
      chapter: update.chapter,
      status: update.status,
    });
    const user = this.state.user;
    if (!user || user.id !== userId) return;
    this.set({ user: { ...user, tutorial_progress: mergeProgress(user.tutorial_progress ?? {}, reply ?? {}) } });
  };

  readonly skipChapters = (chapters: string[]): void => {
    const user = this.state.user;
    if (user) {
      const progress = user.tutorial_progress ?? {};
      const client: TrackProgress = { ...progress.client };
      const marks = { ...client.chapters };
      for (const chapter of chapters) {
        if (marks[chapter]?.status !== 'completed') marks[chapter] = { ...marks[chapter], status: 'skipped' };
      }
      this.set({ user: { ...user, tutorial_progress: { ...progress, client: { ...client, chapters: marks } } } });
    }
    this.set({ learning: null });
    for (const chapter of chapters) {
      this.saveTutorialProgress({ chapter, status: 'skipped' }).catch(this.reportError);
    }
  };

  // --- operations: window ------------------------------------------------

  readonly windowAction = async (kind: WindowKind): Promise<void> => {
    try {
      const window = await this.loadWindow();
      if (kind === 'minimize') await window.minimize();
      else if (kind === 'maximize') {
        await window.toggleMaximize();
        this.set({ maximized: await window.isMaximized() });
      } else await window.close();
    } catch (failure) {
      this.reportError(failure);
    }
  };
}

// The reply's tracks over the held ones; the client track field by field and
// its chapters key by key.
export function mergeProgress(held: TutorialProgress, reply: TutorialProgress): TutorialProgress {
  const merged: TutorialProgress = { ...held, ...reply };
  if (reply.client) {
    merged.client = {
      ...held.client,
      ...reply.client,
      chapters: { ...held.client?.chapters, ...reply.client.chapters },
    };
  }
  return merged;
}

export type { User };

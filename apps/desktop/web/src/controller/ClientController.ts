// The page's controller: loads the preferences, the session and the
// organisation, follows the native events, runs the polls, and offers the
// operations the screens call. Plain TypeScript; screens subscribe to its
// state and never talk to the native side themselves.
import { errorCode, type EventHandler, type NativeBridge, type Unlisten } from '../bridge/nativeBridge';
import type { Preferences } from '../bridge/preferences';
import type {
  AccessDenied,
  CaptureMeter,
  CapturedBinding,
  NetworkRecord,
  EventRecord,
  UpdateProgress,
  VoiceEvent,
} from '../bridge/records';
import type { PageWindow } from '../bridge/window';
import { AudioOperations } from './audio';
import { BindingCaptureFlow } from './bindings';
import { ControllerCore, sameValue, type Patch } from './core';
import { canManageRadio, chooseScreen, chosenOrganization, clampQuality, meterLevel, type PageMode } from './derived';
import { DiagnosticsFetch } from './diagnostics';
import { applyBranding, applyLook } from './documentEffects';
import { Poll } from './poll';
import { SessionFlow } from './session';
import { ShellActions } from './shellActions';
import { initialState, METER_FLOOR, type ControllerState } from './state';
import { TutorialProgressFlow } from './tutorialProgress';
import { OverlayFeed } from './overlayFeed';
import { UpdateFlow } from './updates';

export type { ControllerState } from './state';

export const QUALITY_PERIOD_MS = 2_000;
export const DEVICES_PERIOD_MS = 5_000;
export const ORGANIZATION_PERIOD_MS = 10_000;
export const DIAGNOSTICS_PERIOD_MS = 5_000;
export const METER_PERIOD_MS = 100;
export const METER_BAR_PERIOD_MS = 250;
// While the transmission bar's meter would draw the same level again, the
// readings space out to this, and follow closely again from the first change.
export const METER_BAR_STEADY_MS = 1_000;
// Loading the session again while the service cannot be reached.
export const SESSION_RETRY_FIRST_MS = 1_000;
export const SESSION_RETRY_LONGEST_MS = 10_000;
const SERVICE_UNAVAILABLE = 'api_unavailable';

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

export { mergeProgress } from './tutorialProgress';

const defaultWindow = () => import('../bridge/window').then((module) => module.getCurrentWindow());

export class ClientController {
  readonly mode: PageMode;
  private readonly core: ControllerCore;
  private readonly session: SessionFlow;
  private readonly audio: AudioOperations;
  private readonly capture: BindingCaptureFlow;
  private readonly updates: UpdateFlow;
  private readonly diagnostics: DiagnosticsFetch;
  private readonly tutorial: TutorialProgressFlow;
  private readonly overlayFeed: OverlayFeed;
  private readonly chrome: ShellActions;
  private readonly loadWindow: () => Promise<PageWindow>;
  private readonly focusTarget: EventTarget | null;
  private readonly document: Document | null;
  private registrations: Promise<Unlisten>[] = [];
  private started = false;

  private brandedFor: unknown = undefined;
  private meterActive = false;
  private sessionRetry: ReturnType<typeof setTimeout> | null = null;
  private sessionRetryDelay = SESSION_RETRY_FIRST_MS;
  private meterOnAudioTab = false;
  private meterBarPause = METER_BAR_PERIOD_MS;

  private readonly qualityPoll = new Poll(() => this.pollQuality(), {
    kind: 'every',
    first: 0,
    period: QUALITY_PERIOD_MS,
  });
  private readonly devicesPoll = new Poll(() => this.audio.refreshAudioDevices().catch(this.reportError), {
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
  // Beside the voice-activation threshold and on the setup screen the meter
  // follows the voice closely; the transmission bar's small meter elsewhere
  // needs fewer readings, and fewer still while it stays the same.
  private readonly meterPoll = new Poll(() => this.pollMeter(), {
    kind: 'after',
    period: () => (this.closeMeter() ? METER_PERIOD_MS : this.meterBarPause),
  });

  constructor(options: ControllerOptions) {
    const { bridge } = options;
    const search = options.search ?? '';
    this.mode = {
      tutorialMode: bridge.tutorialMode,
      nativeAvailable: bridge.nativeAvailable,
      hudMode: new URLSearchParams(search).has('overlay'),
    };
    // In the desktop shell a stored sign-in may be loading from the first
    // drawing on: the sign-in screen must not flash before it.
    const initial = {
      ...initialState(bridge.tutorialMode, search),
      sessionConnecting: this.mode.nativeAvailable && !this.mode.hudMode,
      windowShown: options.document?.visibilityState !== 'hidden',
    };
    this.core = new ControllerCore(bridge, initial, (previous) => this.afterChange(previous));
    this.session = new SessionFlow(this.core);
    this.audio = new AudioOperations(this.core);
    this.capture = new BindingCaptureFlow(this.core);
    this.updates = new UpdateFlow(this.core);
    this.diagnostics = new DiagnosticsFetch(this.core);
    this.tutorial = new TutorialProgressFlow(this.core, this.mode);
    this.overlayFeed = new OverlayFeed(this.core);
    this.chrome = new ShellActions(this.core, this.session);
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
    this.document?.addEventListener('visibilitychange', this.onVisibility);
    this.onVisibility();
    this.applyDocument(true);
    const { tutorialMode, nativeAvailable, hudMode } = this.mode;
    if (!hudMode && (nativeAvailable || tutorialMode)) {
      this.updates.checkAtStart();
      this.listen();
      void this.load();
    }
    if (nativeAvailable && !hudMode) void this.followWindow();
    if (nativeAvailable && hudMode) this.overlayFeed.start();
    this.reconcilePolls();
  }

  stop(): void {
    if (!this.started) return;
    this.started = false;
    this.focusTarget?.removeEventListener('blur', this.onBlur);
    this.document?.removeEventListener('visibilitychange', this.onVisibility);
    for (const registration of this.registrations) {
      registration.then(
        (unlisten) => unlisten(),
        () => {},
      );
    }
    this.registrations = [];
    this.overlayFeed.stop();
    for (const poll of this.polls()) poll.stop();
    this.meterActive = false;
    this.meterOnAudioTab = false;
    this.cancelSessionRetry();
    this.audio.stop();
    this.updates.stop();
  }

  private async load(): Promise<void> {
    let sessionStarted = false;
    try {
      const preferences = await this.bridge.callNative<Preferences>('preferences');
      this.set({ preferences, editedDsp: structuredClone(preferences.dsp) });
      sessionStarted = true;
      this.set({ sessionConnecting: true });
      this.connectSession();
      let audioReady = true;
      try {
        await this.bridge.callNative('initialize_audio');
      } catch (failure) {
        audioReady = false;
        this.reportError(failure);
      }
      await this.audio.refreshAudioDevices();
      this.set({ audioStatus: audioReady ? 'ready' : 'failed' });
    } catch (failure) {
      // Without the preferences no session is loaded: the sign-in screen shows.
      this.set(sessionStarted ? { audioStatus: 'failed' } : { audioStatus: 'failed', sessionConnecting: false });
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
      const received = payload as Preferences;
      const preferences = this.core.receivedPreferences(received);
      this.set(this.core.previewing ? { preferences } : { preferences, editedDsp: structuredClone(received.dsp) });
    });
    on('update-available', (payload) => this.set({ updateVersion: String(payload), updateStatus: 'available' }));
    on('update-progress', (payload) => this.updates.onProgress(payload as UpdateProgress));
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
    on('networks-updated', (payload) =>
      this.set((state) => ({
        networks: sameValue(state.networks, payload) ? state.networks : (payload as ControllerState['networks']),
        networksKnown: true,
      })),
    );
    on('ptt-state', (payload) => this.set({ transmitting: typeof payload === 'string' ? payload : null }));
    on('voice-state', (payload) => {
      const voice = payload as VoiceEvent;
      this.set((state) =>
        sameValue(state.voices[voice.network_id], voice) ? {} : { voices: { ...state.voices, [voice.network_id]: voice } },
      );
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
    on('binding-captured', (payload) => this.capture.captured(payload as CapturedBinding));
  }

  private readonly onBlur = (): void => {
    if (this.state.preferences.mode !== 'HOLD') return;
    this.bridge.callNative('ptt', { pressed: false }).catch(() => {});
  };

  // --- polls -------------------------------------------------------------

  // A minimised or hidden window shows nothing: its polls rest, and each
  // goes on when it shows again at the time its next run was due.
  private readonly onVisibility = (): void => this.set({ windowShown: this.document?.visibilityState !== 'hidden' });

  private polls(): Poll[] {
    return [this.qualityPoll, this.devicesPoll, this.organizationPoll, this.diagnosticsPoll, this.meterPoll];
  }

  private reconcilePolls(): void {
    if (!this.started) return;
    const state = this.state;
    const { nativeAvailable, tutorialMode, hudMode } = this.mode;
    const native = nativeAvailable && !hudMode;
    const shown = state.windowShown;
    const toggle = (poll: Poll, wanted: boolean, key: unknown = true) => {
      if (!wanted) poll.stop();
      else if (shown) poll.want(key);
      else poll.pause();
    };

    // The quality bars are drawn in the shell's status panel only.
    // The sandbox answers the poll too, so a tour's bars read as the real ones.
    toggle(this.qualityPoll, (native || tutorialMode) && chooseScreen(state, this.mode) === 'shell');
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
    // A level meter shows on the setup screen and in the shell's transmission
    // bar (on every page), so the meter is read wherever one of them is drawn.
    const metering =
      native &&
      state.user !== null &&
      state.learning === null &&
      (state.setupShown || state.preferences.organization !== null);
    const onAudioTab = metering && !state.setupShown && state.page === 'settings' && state.settingsTab === 'audio';
    const entering = onAudioTab && !this.meterOnAudioTab;
    this.meterOnAudioTab = onAudioTab;
    if (!metering) {
      this.meterActive = false;
      this.meterPoll.stop();
    } else {
      // Starting, and entering the audio tab, start from silence.
      if (!this.meterActive || entering) {
        this.set({ captureMeter: METER_FLOOR });
        this.meterBarPause = METER_BAR_PERIOD_MS;
      }
      this.meterActive = true;
      // A change of cadence reads at once and goes on at the new one.
      toggle(this.meterPoll, true, onAudioTab || state.setupShown);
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

  private closeMeter(): boolean {
    return this.meterOnAudioTab || this.state.setupShown;
  }

  private async pollMeter(): Promise<void> {
    try {
      const reading = await this.bridge.callNative<CaptureMeter | null>('capture_meter');
      const meter = reading?.active === true ? reading : METER_FLOOR;
      const shown = this.state.captureMeter;
      const barSteady = meter.active === shown.active && meterLevel(meter) === meterLevel(shown);
      this.meterBarPause = barSteady ? Math.min(2 * this.meterBarPause, METER_BAR_STEADY_MS) : METER_BAR_PERIOD_MS;
      // A steady level draws nothing anew.
      if (meter.active !== shown.active || meter.dbfs !== shown.dbfs) this.set({ captureMeter: meter });
      // The capture runs while frames arrive, silent or not.
      if (this.state.microphoneOpen !== meter.active) this.set({ microphoneOpen: meter.active });
    } catch {
      this.meterBarPause = Math.min(2 * this.meterBarPause, METER_BAR_STEADY_MS);
      this.set({ captureMeter: METER_FLOOR, microphoneOpen: null });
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
      this.core.sendPreferences(record).catch(() => {});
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
      this.tutorial.offer();
    }

    this.reconcilePolls();
    this.applyDocument(false);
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
  // The page's own window, for the overlay mode's move and resize reports.
  readonly pageWindow = (): Promise<PageWindow> => this.loadWindow();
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

  // Stable, so that a dialog's key listener is not set anew on every drawing.
  readonly closeNetworkSettings = (): void => this.set({ settingsNetwork: null });
  readonly closeNetworkMembers = (): void => this.set({ membersNetwork: null });

  // A change held in memory only (the language switch of the sign-in
  // screen); it is saved with the next save of the preferences.
  editPreferences(change: Partial<Preferences>): void {
    this.core.editPreferences(change);
  }

  // --- operations: session and organisation -------------------------------

  readonly loadSession = (): Promise<void> => this.session.loadSession();
  readonly loadOrganization = (id: string): Promise<void> => this.session.loadOrganization(id);
  readonly loadRadioState = (id: string): Promise<void> => this.session.loadRadioState(id);
  readonly showOverlay = (record: Preferences): void => this.session.showOverlay(record);
  // Tells the HUD the record's mode and options; the caller decides whether a
  // failure is shown.
  readonly applyOverlay = (record: Preferences): Promise<unknown> =>
    this.bridge.callNative('overlay', {
      mode: record.overlay,
      locked: record.overlay_options.locked,
      options: record.overlay_options,
    });
  readonly enterInvitation = (link: string): Promise<void> => this.session.enterInvitation(link);
  readonly chooseOrganization = (id: string): Promise<void> => this.session.chooseOrganization(id);
  readonly selectNetwork = (network: NetworkRecord): Promise<void> =>
    this.session.selectNetwork(network);
  readonly clearTransmitTarget = (): Promise<void> => this.session.clearTransmitTarget();
  readonly setNetworkMembership = (network: NetworkRecord, join: boolean): Promise<void> =>
    this.session.setNetworkMembership(network, join);
  readonly joinEvent = (event: EventRecord): Promise<void> => this.session.joinEvent(event);
  readonly leaveEvent = (event: EventRecord): Promise<void> => this.session.leaveEvent(event);

  // Sign-in through the browser, then the session it opened; when the
  // service cannot be reached the session is loaded again until it can.
  readonly signIn = async (): Promise<void> => {
    await this.bridge.callNative('login');
    this.cancelSessionRetry();
    try {
      await this.session.loadSession();
    } catch (failure) {
      if (errorCode(failure) === SERVICE_UNAVAILABLE) {
        this.set({ sessionConnecting: true });
        this.scheduleSessionRetry();
      }
      throw failure;
    }
  };

  // Loads the session; a missing or expired sign-in leaves the sign-in screen
  // unannounced, an unreachable service is shown and tried again, with a
  // growing pause, for as long as it stays so.
  private connectSession(): void {
    this.sessionRetry = null;
    this.session.loadSession().then(
      () => {
        this.sessionRetryDelay = SESSION_RETRY_FIRST_MS;
        this.set((state) => ({
          sessionConnecting: false,
          error: state.error === SERVICE_UNAVAILABLE ? '' : state.error,
        }));
      },
      (failure: unknown) => {
        if (!this.started) return;
        const code = errorCode(failure);
        if (code === SERVICE_UNAVAILABLE) {
          this.reportError(failure);
          this.scheduleSessionRetry();
          return;
        }
        this.set({ sessionConnecting: false });
        if (!code.includes('session')) this.reportError(failure);
      },
    );
  }

  private scheduleSessionRetry(): void {
    if (this.sessionRetry !== null || !this.started) return;
    const delay = this.sessionRetryDelay;
    this.sessionRetryDelay = Math.min(delay * 2, SESSION_RETRY_LONGEST_MS);
    this.sessionRetry = setTimeout(() => this.connectSession(), delay);
  }

  private cancelSessionRetry(): void {
    if (this.sessionRetry !== null) clearTimeout(this.sessionRetry);
    this.sessionRetry = null;
    this.sessionRetryDelay = SESSION_RETRY_FIRST_MS;
  }

  readonly openMicrophoneSettings = (): Promise<unknown> => this.bridge.callNative('open_microphone_settings');

  // The on-screen push-to-talk button; a refusal is shown.
  readonly pushToTalk = (pressed: boolean): Promise<void> =>
    this.bridge.callNative('ptt', { pressed }).then(() => {}, this.reportError);

  // --- operations: audio, bindings, updates, diagnostics, tutorial -------

  readonly refreshAudioDevices = (): Promise<void> => this.audio.refreshAudioDevices();
  readonly withMicrophoneAccess = <T>(pending: Promise<T>): Promise<T> => this.audio.withMicrophoneAccess(pending);
  readonly applyAudioDevices = (): Promise<void> => this.audio.applyAudioDevices();
  readonly setMicrophoneTest = (enabled: boolean): Promise<void> => this.audio.setMicrophoneTest(enabled);
  readonly previewDsp = (change: Partial<Preferences['dsp']>): void => this.audio.previewDsp(change);
  readonly saveSettings = (): Promise<void> => this.audio.saveSettings();
  readonly updateNetworkSettings = (bindingKey: string, change: Partial<Preferences['network_settings'][string]>) =>
    this.audio.updateNetworkSettings(bindingKey, change);
  readonly setParticipantVolume = (participantId: string, gain: number): void =>
    this.audio.setParticipantVolume(participantId, gain);

  readonly startBindingCapture = (action: string, slot: 0 | 1): Promise<void> => this.capture.start(action, slot);
  readonly cancelBindingCapture = (): Promise<void> => this.capture.cancel();
  readonly removeBinding = (action: string, slot: 0 | 1): Promise<void> => this.chrome.removeBinding(action, slot);

  // --- operations: shell chrome ------------------------------------------

  readonly toggleMute = (): Promise<void> => this.chrome.toggleMute();
  readonly toggleDeafen = (): Promise<void> => this.chrome.toggleDeafen();
  readonly toggleCompact = (): Promise<void> => this.chrome.toggleCompact();
  readonly signOut = (): Promise<void> => this.chrome.signOut();
  readonly leaveInvitation = (): Promise<void> => this.chrome.leaveInvitation();

  readonly checkForUpdate = (): Promise<void> => this.updates.checkForUpdate();
  readonly installUpdate = (): Promise<void> => this.updates.installUpdate();

  readonly refreshDiagnostics = (): Promise<void> => this.diagnostics.refresh();

  readonly saveTutorialProgress = (update: { chapter: string; status: string }): Promise<void> =>
    this.tutorial.save(update);
  readonly skipChapters = (chapters: string[]): void => this.tutorial.skip(chapters);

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

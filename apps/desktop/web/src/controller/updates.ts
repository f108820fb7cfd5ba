// The update flow: the check at start-up and on request, the installation
// and its progress, as the splash shows them.
import type { UpdateCheck, UpdateProgress } from '../bridge/records';
import type { ControllerCore } from './core';
import type { UpdateStatus } from './state';

export const UPDATE_NONE_MS = 1_800;

export class UpdateFlow {
  private noneTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly core: ControllerCore) {}

  stop(): void {
    if (this.noneTimer !== null) clearTimeout(this.noneTimer);
    this.noneTimer = null;
  }

  // Every start shows the checking splash until the check answers; a failure
  // shows nothing.
  checkAtStart(): void {
    const { core } = this;
    core.set({ updateStatus: 'checking' });
    core.bridge.callNative<UpdateCheck | null>('check_update').then(
      (reply) =>
        core.set(
          reply?.available === true
            ? { updateVersion: reply.version ?? null, updateStatus: 'available', updateInstallable: reply.installable !== false }
            : { updateVersion: null, updateStatus: 'idle' },
        ),
      () => core.set({ updateStatus: 'idle' }),
    );
  }

  // The native side reports the size of each received piece; the page adds them up.
  onProgress(progress: UpdateProgress): void {
    this.core.set((state) => {
      if (progress.phase !== 'downloading') return { updateStatus: progress.phase as UpdateStatus, updateProgress: progress };
      const before = state.updateProgress?.phase === 'downloading' ? state.updateProgress.downloaded : 0;
      return { updateStatus: 'downloading', updateProgress: { ...progress, downloaded: progress.downloaded + before } };
    });
  }

  checkForUpdate = async (): Promise<void> => {
    const { core } = this;
    core.set({ updateStatus: 'checking', updateProgress: null });
    try {
      const reply = await core.bridge.callNative<UpdateCheck | null>('check_update');
      if (reply?.available === true) {
        core.set({ updateVersion: reply.version ?? null, updateStatus: 'available', updateInstallable: reply.installable !== false });
        return;
      }
      core.set({ updateVersion: null, updateStatus: 'none' });
      this.stop();
      this.noneTimer = setTimeout(() => {
        this.noneTimer = null;
        if (core.state.updateStatus === 'none') core.set({ updateStatus: 'idle' });
      }, UPDATE_NONE_MS);
    } catch (failure) {
      core.set({ updateStatus: 'error' });
      core.reportError(failure);
    }
  };

  installUpdate = async (): Promise<void> => {
    const { core } = this;
    core.set({ updateStatus: 'downloading', updateProgress: { phase: 'downloading', downloaded: 0, total: null } });
    try {
      await core.bridge.callNative('install_update');
    } catch (failure) {
      core.set({ updateStatus: 'error' });
      core.reportError(failure);
    }
  };
}

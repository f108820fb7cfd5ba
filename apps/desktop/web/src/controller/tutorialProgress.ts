// The user's tutorial progress and the automatic offer of the page's tours.
import type { TrackProgress, TutorialProgress } from '../bridge/records';
import type { ControllerCore } from './core';
import { availableChapters, chapterDone, chosenOrganization, type PageMode } from './derived';
import { TOUR_ROUTES } from './tourRoutes';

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

// The available chapters, in route order, that run on this page and tab and
// that the user has neither done nor been offered.
export function offerCandidates(input: {
  available: readonly string[];
  page: string;
  settingsTab: string;
  progress: TrackProgress | null | undefined;
  offered: (chapter: string) => boolean;
}): string[] {
  return input.available.filter((chapter) => {
    const route = TOUR_ROUTES[chapter];
    return (
      route !== undefined &&
      route.page === input.page &&
      (route.tab === undefined || route.tab === input.settingsTab) &&
      !chapterDone(input.progress, chapter) &&
      !input.offered(chapter)
    );
  });
}

export class TutorialProgressFlow {
  // "user id:chapter" of every chapter offered during this page's life.
  private readonly offered = new Set<string>();

  constructor(
    private readonly core: ControllerCore,
    private readonly mode: PageMode,
  ) {}

  save = async (update: { chapter: string; status: string }): Promise<void> => {
    const { core } = this;
    const userId = core.state.user?.id;
    const reply = await core.bridge.callApi<TutorialProgress | null>('/me/tutorials', 'POST', {
      track: 'client',
      chapter: update.chapter,
      status: update.status,
    });
    const user = core.state.user;
    if (!user || user.id !== userId) return;
    core.set({ user: { ...user, tutorial_progress: mergeProgress(user.tutorial_progress ?? {}, reply ?? {}) } });
  };

  // Closes the panel at once and records every chapter of the run as skipped.
  skip = (chapters: string[]): void => {
    const { core } = this;
    const user = core.state.user;
    if (user) {
      const progress = user.tutorial_progress ?? {};
      const client: TrackProgress = { ...progress.client };
      const marks = { ...client.chapters };
      for (const chapter of chapters) {
        if (marks[chapter]?.status !== 'completed') marks[chapter] = { ...marks[chapter], status: 'skipped' };
      }
      core.set({ user: { ...user, tutorial_progress: { ...progress, client: { ...client, chapters: marks } } } });
    }
    core.set({ learning: null });
    for (const chapter of chapters) this.save({ chapter, status: 'skipped' }).catch(core.reportError);
  };

  // The chapters of the current page (and tab) the user has neither done nor
  // been offered open as one run, with no question first.
  offer(): void {
    const { core, mode } = this;
    const state = core.state;
    const { user } = state;
    if (mode.tutorialMode || mode.hudMode || !user || !chosenOrganization(state)) return;
    if (!state.sessionLoaded || state.setupShown || state.learning !== null) return;
    const chapters = offerCandidates({
      available: availableChapters(state),
      page: state.page,
      settingsTab: state.settingsTab,
      progress: user.tutorial_progress?.client,
      offered: (chapter) => this.offered.has(`${user.id}:${chapter}`),
    });
    if (chapters.length === 0) return;
    for (const chapter of chapters) this.offered.add(`${user.id}:${chapter}`);
    core.set({ learning: { chapters } });
  }
}

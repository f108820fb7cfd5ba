// Shows the help centre or a tour run in place of the window's content. The
// tutorial chunk is fetched on the first showing and kept.
import { Suspense, lazy } from 'react';
import { availableChapters, displayName } from '../../controller/derived';
import { isSettingsTab } from '../../controller/state';
import { useController } from '../useController';

const LearningPanel = lazy(() => import('./LearningPanel'));

export function LearningHost() {
  const { controller, state, t } = useController();
  const { learning, preferences, user } = state;
  if (!user || learning === null) return null;
  return (
    <Suspense fallback={<p role="status">{`${t('help_tutorials')}…`}</p>}>
      <LearningPanel
        key={user.id}
        language={preferences.language}
        chapters={learning === 'help' ? null : learning.chapters}
        availableChapters={availableChapters(state)}
        userName={displayName(state)}
        progress={user.tutorial_progress?.client ?? null}
        save={controller.saveTutorialProgress}
        skip={controller.skipChapters}
        close={() => controller.setView({ learning: null })}
        navigate={(page, tab) =>
          controller.setView(isSettingsTab(tab) ? { learning: null, page, settingsTab: tab } : { learning: null, page })
        }
        changeLanguage={() =>
          void controller
            .savePreferences({ ...controller.getState().preferences, language: preferences.language === 'fr' ? 'en' : 'fr' })
            .catch(controller.reportError)
        }
      />
    </Suspense>
  );
}

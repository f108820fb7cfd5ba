// The tutorial chunk's host component: the help centre or a tour run, drawn
// by plain-element builders into one container.
import { useEffect, useRef } from 'react';
import type { TrackProgress } from '../../bridge/records';
import { TOUR_ROUTES } from '../../controller/tourRoutes';
import './learning.css';
import { catalogFor } from './catalog';
import { drawOrganizationNumber, tutorialFrameUrl } from './frameUrl';
import { HelpCentre } from './helpCentre';
import { gateDocument } from './interactionGate';
import { TourEngine } from './tourEngine';

export type LearningPanelProps = {
  language: string;
  chapters: string[] | null;
  availableChapters: string[];
  progress: TrackProgress | null | undefined;
  save: (update: { chapter: string; status: string }) => Promise<void>;
  skip: (chapters: string[]) => void;
  close: () => void;
  navigate: (page: string, tab?: string) => void;
  changeLanguage: () => void;
  // The signed-in user's name, given to the sandbox.
  userName: string;
  // The page's own address; the frame's is made from it.
  location?: string;
};

export default function LearningPanel(props: LearningPanelProps) {
  const host = useRef<HTMLDivElement>(null);
  // Callbacks and the progress are read when used, not when the run started.
  const latest = useRef(props);
  latest.current = props;
  const { language } = props;
  const chaptersKey = props.chapters === null ? null : props.chapters.join(' ');

  useEffect(() => {
    const container = host.current;
    if (!container) return;
    const catalog = catalogFor(language);
    const organizationNumber = drawOrganizationNumber();
    const asHelp = chaptersKey === null;
    let stop = () => {};
    let ungate = () => {};

    const showHelp = () => {
      const now = latest.current;
      stop = HelpCentre(container, {
        catalog,
        language,
        track: 'client',
        chapters: now.availableChapters,
        progress: now.progress,
        close: () => latest.current.close(),
        openChapter: (chapter) => {
          stop();
          run([chapter]);
        },
        changeLanguage: () => latest.current.changeLanguage(),
      });
    };

    const run = (chapters: string[]) => {
      const first = TOUR_ROUTES[chapters[0]!]!;
      const stopEngine = TourEngine(container, {
        catalog,
        track: 'client',
        routes: TOUR_ROUTES,
        chapters,
        persist: (update) => latest.current.save(update),
        close: () => {
          stop();
          if (asHelp) showHelp();
          else latest.current.close();
        },
        skip: () => latest.current.skip(chapters),
        frameUrl: (page, chapter) =>
          tutorialFrameUrl(latest.current.location ?? window.location.href, {
            page,
            tab: TOUR_ROUTES[chapter]?.tab,
            language,
            organizationNumber,
            radio: latest.current.availableChapters.includes('radio'),
            userName: latest.current.userName,
          }),
        configureDocument: (doc) => {
          ungate();
          ungate = gateDocument(doc, first, (page, tab) => latest.current.navigate(page, tab));
        },
      });
      stop = () => {
        ungate();
        ungate = () => {};
        stopEngine();
      };
    };

    if (chaptersKey === null) showHelp();
    else run(chaptersKey.split(' '));
    return () => stop();
  }, [language, chaptersKey]);

  return <div className="learning-host" ref={host} />;
}

import { X } from 'lucide-react';
import '../../styles/learning.css';

type Props = { t: (key: string) => string; onClose: () => void };

// Stand-in for the help centre; loaded only when help is first opened.
export default function LearningPanel({ t, onClose }: Props) {
  return (
    <section className="learning-panel" aria-label={t('help_tutorials')}>
      <header className="learning-panel-head">
        <h2>{t('help_tutorials')}</h2>
        <button type="button" className="window-button" aria-label={t('close')} onClick={onClose}>
          <X size={15} />
        </button>
      </header>
      <p>{t('help_coming_soon')}</p>
    </section>
  );
}

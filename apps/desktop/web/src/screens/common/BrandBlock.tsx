import type { Translate } from '../../i18n/table';

export function BrandBlock({ t }: { t: Translate }) {
  return (
    <div className="brand">
      <img className="brand-logo" src="/assets/zorvel-mark.png" alt="ZORVEL" draggable={false} />
      <div>
        <strong>ZORVEL</strong>
        <span className="brand-tagline">{t('voice_only')}</span>
      </div>
    </div>
  );
}

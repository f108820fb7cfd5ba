import { memo } from 'react';
import { Activity } from 'lucide-react';
import { displayName, shownQuality } from '../../controller/derived';
import { useControllerState, useTranslate } from '../useController';

const QUALITY_TEXT: Record<number, string> = { 1: 'quality_low', 2: 'quality_moderate', 3: 'quality_optimal' };

// Who is on air, ourselves first, and the connection quality.
export const SpeakerStrip = memo(function SpeakerStrip() {
  const t = useTranslate();
  const { transmitting, user, voices, networks, ownName, quality } = useControllerState((state) => ({
    transmitting: state.transmitting,
    user: state.user,
    voices: state.voices,
    networks: state.networks,
    ownName: displayName(state),
    quality: shownQuality(state),
  }));
  const networkName = (id: string) => networks.find((network) => network.id === id)?.name ?? '';
  // Networks in the order in which they first reported.
  const chips = Object.values(voices).flatMap((voice) =>
    voice.speakers.map((name) => ({ key: `${voice.network_id}:${name}`, name, network: networkName(voice.network_id) })),
  );
  const own = transmitting !== null && user !== null;
  const qualityText = t(QUALITY_TEXT[quality] ?? 'quality_low');
  return (
    <section className="speaker-strip">
      <div className="row">
        <Activity size={17} />
        <strong>{t('speakers')}</strong>
      </div>
      <div className="speaker-list">
        {own && (
          <span className="speaker-chip tx">
            <span className="dot" />
            {ownName}
            <small>{networkName(transmitting)}</small>
          </span>
        )}
        {chips.map((chip) => (
          <span className="speaker-chip" key={chip.key} data-chip={chip.key}>
            <span className="dot ok" />
            {chip.name}
            <small>{chip.network}</small>
          </span>
        ))}
        {!transmitting && chips.length === 0 && <span className="muted">{t('no_speakers')}</span>}
      </div>
      <div
        className={`speaker-quality quality-bars quality-${quality}`}
        data-tooltip={qualityText}
        aria-label={qualityText}
        role="img"
      >
        {[1, 2, 3].map((bar) => (
          <span key={bar} className={bar <= quality ? 'lit' : undefined} />
        ))}
      </div>
    </section>
  );
});

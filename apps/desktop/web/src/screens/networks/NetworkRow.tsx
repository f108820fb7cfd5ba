// One network of a table: its standing and what the user may do with it.
import { Lock, LogOut, Radio, Settings, Users } from 'lucide-react';
import { memo } from 'react';
import type { NetworkRecord, VoiceEvent } from '../../bridge/records';
import type { Translate } from '../../i18n/table';
import { lowerText, memberCount, rowState } from './networkLists';
import type { NetworkActions } from './NetworkTable';

function partnerNames(network: NetworkRecord): string {
  const partners = Array.isArray(network.partners) ? (network.partners as { name?: unknown }[]) : [];
  const names = partners.map((partner) => String(partner?.name ?? '')).filter((name) => name !== '');
  return names.length ? names.join(', ') : '—';
}

type RowProps = {
  network: NetworkRecord;
  partners: boolean;
  selectedId: string | null;
  voice: VoiceEvent | undefined;
  t: Translate;
  actions: NetworkActions;
};

// Redrawn only when its own network, voice or the selection changes, not at
// every speaker change of another network.
export const NetworkRow = memo(function NetworkRow({ network, partners, selectedId, voice, t, actions }: RowProps) {
  const row = rowState(network, selectedId);
  const count = network.participant_count ?? 0;
  const className = `${row.selected ? 'selected ' : ''}${row.lockedOut ? 'locked-network' : ''}`;
  return (
    <tr
      className={className || undefined}
      data-network={network.id}
      onDoubleClick={() => {
        if (network.joined && !row.lockedOut) actions.select(network);
      }}
    >
      <td>
        <button
          type="button"
          className="network-name-button"
          disabled={row.lockedOut || !network.joined}
          onClick={() => actions.select(network)}
        >
          <Radio size={16} />
          <span>
            <strong>{network.name}</strong>
            {network.radio === true && <small>{t('radio_station')}</small>}
          </span>
        </button>
      </td>
      {partners && <td>{partnerNames(network)}</td>}
      <td>
        <span className="badge subtle">{lowerText(t, network.policy)}</span>
      </td>
      <td>{network.joined ? (network.tx ? 'RX / TX' : 'RX') : <span className="muted">—</span>}</td>
      <td>{lowerText(t, network.audio_policy)}</td>
      <td>{network.priority ?? '—'}</td>
      <td>
        {row.lockedOut ? (
          <span className="network-status">
            <Lock size={14} /> {t('not_assigned')}
          </span>
        ) : network.joined ? (
          <span className="network-status">
            <span className={voice?.state === 'CONNECTED' ? 'dot ok' : 'dot'} />{' '}
            {voice ? lowerText(t, voice.state) : t('connected')}
          </span>
        ) : (
          <span className="muted">{t('available')}</span>
        )}
      </td>
      <td>
        <div className="row network-actions">
          {row.membersOffered && (
            <button
              type="button"
              className="small-button network-members-button"
              data-tooltip={t('show_network_members')}
              aria-label={`${network.name} · ${memberCount(count, t)}`}
              onClick={() => actions.members(network)}
            >
              <Users size={14} /> {count}
            </button>
          )}
          {row.joinOffered && (
            <button type="button" className="small-button" onClick={() => actions.join(network)}>
              {t('join')}
            </button>
          )}
          {network.joined && (
            <button
              type="button"
              className="icon-button"
              aria-label={`${t('settings')} · ${network.name}`}
              onClick={() => actions.settings(network)}
            >
              <Settings size={16} />
            </button>
          )}
          {row.leaveOffered && (
            <button
              type="button"
              className="icon-button danger"
              data-tooltip={t('leave')}
              aria-label={`${t('leave')} · ${network.name}`}
              onClick={() => actions.leave(network)}
            >
              <LogOut size={16} />
            </button>
          )}
          {row.lockedOut && (
            <span className="network-locked" aria-label={t('not_assigned')} role="img">
              <Lock size={16} />
            </span>
          )}
        </div>
      </td>
    </tr>
  );
});

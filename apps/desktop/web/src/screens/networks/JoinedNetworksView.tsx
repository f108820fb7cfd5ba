import { Check, ChevronDown, ChevronRight, LogOut, Settings, Users, X } from 'lucide-react';
import { memo, useCallback, useState } from 'react';
import type { NetworkRecord, VoiceEvent } from '../../bridge/records';
import type { Translate } from '../../i18n/table';
import { lowerText, memberCount, scopeOf, type JoinedGroup } from './networkLists';
import './networks.css';

type Props = {
  groups: readonly JoinedGroup[];
  selectedId: string | null;
  voices: Readonly<Record<string, VoiceEvent>>;
  userId: string | null;
  volumes: Readonly<Record<string, number>>;
  t: Translate;
  actions: {
    select: (network: NetworkRecord) => void;
    clear: () => void;
    settings: (network: NetworkRecord) => void;
    leave: (network: NetworkRecord) => void;
    volume: (participantId: string, gain: number) => void;
  };
};

// The networks the user has joined, grouped, with who is on them.
export function JoinedNetworksView({ groups, selectedId, voices, userId, volumes, t, actions }: Props) {
  // Lives only while the view is shown.
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set());
  const toggle = useCallback(
    (id: string) =>
      setExpanded((previous) => {
        const next = new Set(previous);
        if (!next.delete(id)) next.add(id);
        return next;
      }),
    [],
  );
  if (groups.length === 0) {
    return (
      <section className="panel joined-networks-page">
        <p className="muted">{t('no_joined_networks')}</p>
      </section>
    );
  }
  return (
    <>
      {groups.map((group) => (
        <section key={group.key} className="panel joined-network-group">
          <p className="eyebrow">{t('joined_networks')}</p>
          <div className="row between">
            <h2>{group.label}</h2>
            <span className="badge">{group.items.length}</span>
          </div>
          {group.items.map((network) => (
            <JoinedEntry
              key={network.id}
              network={network}
              selected={network.id === selectedId}
              expanded={expanded.has(network.id)}
              voice={voices[network.id]}
              userId={userId}
              volumes={volumes}
              t={t}
              actions={actions}
              onToggle={toggle}
            />
          ))}
        </section>
      ))}
    </>
  );
}

type EntryProps = Pick<Props, 'userId' | 'volumes' | 't' | 'actions'> & {
  network: NetworkRecord;
  selected: boolean;
  expanded: boolean;
  voice: VoiceEvent | undefined;
  onToggle: (id: string) => void;
};

// Redrawn only when its own network, voice or standing changes.
const JoinedEntry = memo(function JoinedEntry({
  network,
  selected,
  expanded,
  voice,
  userId,
  volumes,
  t,
  actions,
  onToggle,
}: EntryProps) {
  const connected = voice?.state === 'CONNECTED';
  const speakers = voice?.speakers ?? [];
  const participants = network.participants ?? [];
  const toggleText = t(expanded ? 'collapse_network' : 'expand_network');
  const regionId = `joined-network-members-${network.id}`;
  return (
    <div className={selected ? 'joined-network-entry selected' : 'joined-network-entry'} data-network={network.id}>
      <div className="joined-network-row">
        <button
          type="button"
          className="joined-network-expand"
          data-tooltip={toggleText}
          aria-label={`${toggleText} · ${network.name}`}
          aria-expanded={expanded}
          aria-controls={expanded ? regionId : undefined}
          onClick={() => onToggle(network.id)}
        >
          {expanded ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
        </button>
        <span className={connected ? 'network-activity connected' : 'network-activity'} />
        <span className="joined-network-name">
          <strong>{network.name}</strong>
          <small>{network.broadcast === true ? t('broadcast') : lowerText(t, scopeOf(network))}</small>
        </span>
        <span className="joined-network-voices">{speakers.length ? speakers.join(', ') : t('no_speakers')}</span>
        <span className="badge">{network.tx ? 'RX / TX' : 'RX'}</span>
        <span className={connected ? 'joined-network-state ok' : 'joined-network-state muted'}>
          <span className={connected ? 'dot ok' : 'dot'} /> {voice ? lowerText(t, voice.state) : t('disconnected')}
        </span>
        <span className="row joined-network-actions">
          {selected ? (
            <button type="button" className="small-button selected-target" onClick={actions.clear}>
              <X size={14} /> {t('clear_tx_target')}
            </button>
          ) : (
            <button type="button" className="small-button" onClick={() => actions.select(network)}>
              <Check size={14} /> {t('select_for_tx')}
            </button>
          )}
          <button
            type="button"
            className="icon-button"
            aria-label={`${t('settings')} · ${network.name}`}
            onClick={() => actions.settings(network)}
          >
            <Settings size={16} />
          </button>
          {network.self_leave === true && (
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
        </span>
      </div>
      {expanded && (
        <div className="joined-network-members" id={regionId} aria-live="polite">
          <p className="joined-network-members-title">
            <Users size={14} /> {memberCount(network.participant_count ?? participants.length, t)}
          </p>
          {participants.length === 0 ? (
            <p className="muted">{t('no_connected_members')}</p>
          ) : (
            <ul>
              {participants.map((person) => {
                const self = person.id === userId;
                const gain = volumes[person.id] ?? 1;
                return (
                  <li key={person.id} data-participant={person.id}>
                    <span className="dot ok" /> {self ? `${person.name} · ${t('you')}` : person.name}
                    {!self && (
                      <label className="participant-volume" data-tooltip={t('participant_volume_help')}>
                        <input
                          type="range"
                          min={0}
                          max={2}
                          step={0.05}
                          value={gain}
                          aria-label={`${t('participant_volume')} · ${person.name}`}
                          onChange={(event) => actions.volume(person.id, Number(event.target.value))}
                        />
                        <span>{`${Math.round(gain * 100)}%`}</span>
                      </label>
                    )}
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      )}
    </div>
  );
});

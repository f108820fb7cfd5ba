import type { NetworkRecord, VoiceEvent } from '../../bridge/records';
import type { Translate } from '../../i18n/table';
import { NetworkRow } from './NetworkRow';
import './networks.css';

export type NetworkActions = {
  select: (network: NetworkRecord) => void;
  join: (network: NetworkRecord) => void;
  settings: (network: NetworkRecord) => void;
  leave: (network: NetworkRecord) => void;
  members: (network: NetworkRecord) => void;
};

type Props = {
  networks: readonly NetworkRecord[];
  partners?: boolean;
  selectedId: string | null;
  voices: Readonly<Record<string, VoiceEvent>>;
  t: Translate;
  actions: NetworkActions;
};

// The networks of a list with their standing and what the user may do.
export function NetworkTable({ networks, partners = false, selectedId, voices, t, actions }: Props) {
  if (networks.length === 0) return <p className="empty network-empty">{t('no_networks')}</p>;
  return (
    <div className="network-table-wrap">
      <table className="network-table">
        <thead>
          <tr>
            <th>{t('network')}</th>
            {partners && <th>{t('partner')}</th>}
            <th>{t('policy')}</th>
            <th>{t('permissions')}</th>
            <th>{t('audio_policy')}</th>
            <th>{t('priority')}</th>
            <th>{t('status')}</th>
            <th>{t('actions')}</th>
          </tr>
        </thead>
        <tbody>
          {networks.map((network) => (
            <NetworkRow
              key={network.id}
              network={network}
              partners={partners}
              selectedId={selectedId}
              voice={voices[network.id]}
              t={t}
              actions={actions}
            />
          ))}
        </tbody>
      </table>
    </div>
  );
}

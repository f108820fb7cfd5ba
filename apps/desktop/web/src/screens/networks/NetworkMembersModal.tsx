import { Users, X } from 'lucide-react';
import { useEscape } from '../common/useEscape';
import { useController } from '../useController';
import { memberCount } from './networkLists';
import './networks.css';

// Who is connected to one network.
export function NetworkMembersModal() {
  const { controller, state, t } = useController();
  const network = state.networks.find((record) => record.id === state.membersNetwork);
  const open = network !== undefined && !network.locked && (network.joined || network.joinable);
  useEscape(open ? controller.closeNetworkMembers : null);
  if (!network || !open) return null;
  const participants = network.participants ?? [];
  const close = () => controller.setView({ membersNetwork: null });
  return (
    <div className="modal-backdrop">
      <div
        className="modal panel stack network-members-modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="network-members-title"
      >
        <div className="row between">
          <div>
            <p className="eyebrow">{t('network_members')}</p>
            <h2 id="network-members-title">{network.name}</h2>
          </div>
          <button type="button" className="icon-button" aria-label={t('close')} onClick={close}>
            <X size={18} />
          </button>
        </div>
        <p>{memberCount(network.participant_count ?? participants.length, t)}</p>
        {participants.length === 0 ? (
          <p className="muted">{t('no_connected_members')}</p>
        ) : (
          <ul className="network-members-list">
            {participants.map((person) => (
              <li key={person.id}>
                <Users size={14} /> {person.name}
              </li>
            ))}
          </ul>
        )}
        <button type="button" onClick={close}>
          {t('close')}
        </button>
      </div>
    </div>
  );
}

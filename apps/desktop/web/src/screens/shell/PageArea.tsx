import { activeNetwork, canManageRadio } from '../../controller/derived';
import { useController } from '../useController';
import { PageHeader } from './PageHeader';

// The networks of the organisation, shown by the pages whose own screen is
// not mounted yet.
function NetworkOverview() {
  const { controller, state, t } = useController();
  const { networks, transmitting, busy } = state;
  const active = activeNetwork(state);
  if (networks.length === 0) return <p className="empty">{t('no_networks')}</p>;
  return (
    <div className="network-table-wrap">
      <table className="network-table">
        <thead>
          <tr>
            <th>{t('network')}</th>
            <th>{t('status')}</th>
          </tr>
        </thead>
        <tbody>
          {networks.map((network) => (
            <tr key={network.id} data-network={network.id} className={network.id === active?.id ? 'active' : undefined}>
              <td>
                <button
                  type="button"
                  className="network-name-button"
                  disabled={busy || !network.joined}
                  onClick={() => void controller.selectNetwork(network)}
                >
                  {network.name}
                </button>
              </td>
              <td>
                {network.id === transmitting ? t('transmitting') : network.joined ? t('connected') : t('available')}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

// What each page id shows; a page's own screen is mounted here.
function PageBody({ page }: { page: string }) {
  const { state } = useController();
  if (page === 'radio' && !canManageRadio(state)) return null;
  return <NetworkOverview />;
}

export function PageArea() {
  const { state } = useController();
  return (
    <div className="page-content">
      <PageHeader />
      <PageBody page={state.page} />
    </div>
  );
}

// The page of the shell the controller's `page` names.
import { activeNetwork } from '../controller/derived';
import { DiagnosticsPage } from './diagnostics/DiagnosticsPage';
import { CommunicationsPage } from './networks/CommunicationsPage';
import { EventsPage } from './networks/EventsPage';
import { JoinedNetworksView } from './networks/JoinedNetworksView';
import { joinedGroups } from './networks/networkLists';
import { SettingsPage } from './settings/SettingsPage';
import { useController } from './useController';

function JoinedPage() {
  const { controller, state, t } = useController();
  return (
    <JoinedNetworksView
      groups={joinedGroups(state.networks, state.events, t)}
      selectedId={activeNetwork(state)?.id ?? null}
      voices={state.voices}
      userId={state.user?.id ?? null}
      volumes={state.preferences.participant_volumes ?? {}}
      t={t}
      actions={{
        select: (network) => void controller.selectNetwork(network),
        clear: () => void controller.clearTransmitTarget(),
        settings: (network) => controller.setView({ settingsNetwork: network.id }),
        leave: (network) => void controller.setNetworkMembership(network, false),
        volume: (id, gain) => controller.setParticipantVolume(id, gain),
      }}
    />
  );
}

export function ShellPage() {
  const { state } = useController();
  return (
    <>
      {state.page === 'communications' && <CommunicationsPage />}
      {state.page === 'operation' && <EventsPage />}
      {state.page === 'joined_networks' && <JoinedPage />}
      {state.page === 'settings' && <SettingsPage />}
      {state.page === 'diagnostics' && <DiagnosticsPage />}
    </>
  );
}

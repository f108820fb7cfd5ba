// The page of the shell the controller's `page` names.
import { activeNetwork, chosenOrganization } from '../controller/derived';
import { DiagnosticsPage } from './diagnostics/DiagnosticsPage';
import { CommunicationsPage } from './networks/CommunicationsPage';
import { EventsPage } from './networks/EventsPage';
import { JoinedNetworksView } from './networks/JoinedNetworksView';
import { joinedGroups } from './networks/networkLists';
import { RadioConsole } from './radio/RadioConsole';
import type { Station } from './radio/records';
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

function RadioPage() {
  const { controller, state, t } = useController();
  const organization = chosenOrganization(state);
  return (
    <RadioConsole
      station={state.radioStation as Station | null}
      broadcastVolume={state.preferences.radio_broadcast_volume}
      t={t}
      bridge={controller.bridge}
      reportError={controller.reportError}
      refreshStation={() => (organization ? controller.loadRadioState(organization.id) : Promise.resolve())}
      setBroadcastVolume={(volume) => controller.bridge.callNative('radio_broadcast_volume', { volume })}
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
      {state.page === 'radio' && <RadioPage />}
      {state.page === 'settings' && <SettingsPage />}
      {state.page === 'diagnostics' && <DiagnosticsPage />}
    </>
  );
}

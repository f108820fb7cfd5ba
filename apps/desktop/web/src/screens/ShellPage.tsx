// The page of the shell the controller's `page` names.
import type { NetworkRecord } from '../bridge/records';
import { activeNetwork, chosenOrganization } from '../controller/derived';
import { DiagnosticsPage } from './diagnostics/DiagnosticsPage';
import { CommunicationsPage } from './networks/CommunicationsPage';
import { EventsPage } from './networks/EventsPage';
import { JoinedNetworksView } from './networks/JoinedNetworksView';
import { joinedGroups } from './networks/networkLists';
import { RadioConsole } from './radio/RadioConsole';
import type { Station } from './radio/records';
import { SettingsPage } from './settings/SettingsPage';
import { useMemo } from 'react';
import { useClientController, useControllerState, useTranslate } from './useController';

const NO_VOLUMES: Readonly<Record<string, number>> = {};

function JoinedPage() {
  const controller = useClientController();
  const t = useTranslate();
  const { networks, events, selectedId, voices, userId, volumes } = useControllerState((state) => ({
    networks: state.networks,
    events: state.events,
    selectedId: activeNetwork(state)?.id ?? null,
    voices: state.voices,
    userId: state.user?.id ?? null,
    volumes: state.preferences.participant_volumes ?? NO_VOLUMES,
  }));
  const actions = useMemo(
    () => ({
      select: (network: NetworkRecord) => void controller.selectNetwork(network),
      clear: () => void controller.clearTransmitTarget(),
      settings: (network: NetworkRecord) => controller.setView({ settingsNetwork: network.id }),
      leave: (network: NetworkRecord) => void controller.setNetworkMembership(network, false),
      volume: (id: string, gain: number) => controller.setParticipantVolume(id, gain),
    }),
    [controller],
  );
  return (
    <JoinedNetworksView
      groups={joinedGroups(networks, events, t)}
      selectedId={selectedId}
      voices={voices}
      userId={userId}
      volumes={volumes}
      t={t}
      actions={actions}
    />
  );
}

function RadioPage() {
  const controller = useClientController();
  const t = useTranslate();
  const { station, broadcastVolume, organization, shown } = useControllerState((state) => ({
    station: state.radioStation,
    broadcastVolume: state.preferences.radio_broadcast_volume,
    organization: chosenOrganization(state),
    shown: state.windowShown,
  }));
  return (
    <RadioConsole
      station={station as Station | null}
      broadcastVolume={broadcastVolume}
      t={t}
      bridge={controller.bridge}
      reportError={controller.reportError}
      refreshStation={() => (organization ? controller.loadRadioState(organization.id) : Promise.resolve())}
      setBroadcastVolume={(volume) => controller.bridge.callNative('radio_broadcast_volume', { volume })}
      shown={shown}
    />
  );
}

export function ShellPage() {
  const page = useControllerState((state) => state.page);
  return (
    <>
      {page === 'communications' && <CommunicationsPage />}
      {page === 'operation' && <EventsPage />}
      {page === 'joined_networks' && <JoinedPage />}
      {page === 'radio' && <RadioPage />}
      {page === 'settings' && <SettingsPage />}
      {page === 'diagnostics' && <DiagnosticsPage />}
    </>
  );
}

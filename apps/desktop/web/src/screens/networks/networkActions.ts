// The five row actions the communications and events pages pass to their
// tables: all of them go through the controller.
import type { ClientController } from '../../controller/ClientController';
import type { NetworkActions } from './NetworkTable';

export function networkActions(controller: ClientController): NetworkActions {
  return {
    select: (network) => void controller.selectNetwork(network),
    join: (network) => void controller.setNetworkMembership(network, true),
    settings: (network) => controller.setView({ settingsNetwork: network.id }),
    leave: (network) => void controller.setNetworkMembership(network, false),
    members: (network) => controller.setView({ membersNetwork: network.id }),
  };
}

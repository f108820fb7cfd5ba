import { useMemo } from 'react';
import { ArrowRight, Check, Lock, LogIn, LogOut } from 'lucide-react';
import type { EventRecord } from '../../bridge/records';
import { activeNetwork, currentEvent } from '../../controller/derived';
import type { Translate } from '../../i18n/table';
import { useClientController, useControllerState, useTranslate } from '../useController';
import { networkActions } from './networkActions';
import { eventNetworks, lowerText, networkCount } from './networkLists';
import { NetworkTable } from './NetworkTable';
import './networks.css';

export type EventStanding = { approved: boolean; pending: boolean; active: boolean; label: string };

export function eventStanding(event: EventRecord, t: Translate): EventStanding {
  const approved = event.participant_state === 'APPROVED';
  const pending =
    event.access_policy === 'MANAGED' &&
    (event.participant_state === 'REQUESTED' || event.participant_state === 'PLANNED');
  const label = approved
    ? t('approved')
    : pending
      ? lowerText(t, event.participant_state)
      : t(event.access_policy === 'OPEN' ? 'join_operation' : 'request_operation_access');
  return { approved, pending, active: event.state === 'ACTIVE', label };
}

// The organisation's events as cards, and the networks of the chosen one.
export function EventsPage() {
  const controller = useClientController();
  const t = useTranslate();
  const { events, busy, chosen, allNetworks, operation, selectedId, voices } = useControllerState((state) => ({
    events: state.events,
    busy: state.busy,
    chosen: currentEvent(state),
    allNetworks: state.networks,
    operation: state.preferences.operation,
    selectedId: activeNetwork(state)?.id ?? null,
    voices: state.voices,
  }));
  const networks = eventNetworks(allNetworks, operation);
  const actions = useMemo(() => networkActions(controller), [controller]);
  const choose = (event: EventRecord) =>
    void controller.runBusy(() =>
      controller.savePreferences({ ...controller.state.preferences, operation: event.id, active_network: null }),
    );
  return (
    <>
      <section className="panel operation-selector">
        <p className="eyebrow">{t('operation')}</p>
        <h2>{chosen ? chosen.name : t('operations')}</h2>
        <p className="muted">{t('operation_intro')}</p>
        <div className="operation-cards">
          {events.map((event) => {
            const standing = eventStanding(event, t);
            const isChosen = chosen?.id === event.id;
            return (
              <div key={event.id} className={isChosen ? 'operation-card selected' : 'operation-card'}>
                <button
                  type="button"
                  className="operation-card-select"
                  disabled={!standing.active || standing.pending || busy}
                  onClick={() => (standing.approved ? choose(event) : void controller.joinEvent(event))}
                >
                  <span>
                    <strong>{event.name}</strong>
                    <small>{`${lowerText(t, event.state)} · ${lowerText(t, event.access_policy)} · ${standing.label}`}</small>
                  </span>
                  {isChosen ? (
                    <Check size={18} />
                  ) : standing.approved ? (
                    <ArrowRight size={18} />
                  ) : event.access_policy === 'OPEN' && standing.active ? (
                    // An open event is joined at once: it is not locked.
                    <LogIn size={18} />
                  ) : (
                    <Lock size={18} />
                  )}
                </button>
                {standing.approved && (
                  <button
                    type="button"
                    className="operation-leave"
                    data-tooltip={t('leave_operation')}
                    aria-label={`${t('leave_operation')} · ${event.name}`}
                    disabled={busy}
                    onClick={() => void controller.leaveEvent(event)}
                  >
                    <LogOut size={16} />
                  </button>
                )}
              </div>
            );
          })}
        </div>
      </section>
      {operation && (
        <section className="panel network-list-panel">
          <p className="eyebrow">{t('operation_networks')}</p>
          <h2>{chosen?.name ?? ''}</h2>
          <span className="badge">{networkCount(networks.length, t)}</span>
          <NetworkTable
            networks={networks}
            selectedId={selectedId}
            voices={voices}
            t={t}
            actions={actions}
          />
        </section>
      )}
    </>
  );
}

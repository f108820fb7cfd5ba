import { useMemo, useRef, type KeyboardEvent } from 'react';
import { activeNetwork } from '../../controller/derived';
import type { NetworkTab } from '../../controller/state';
import { useClientController, useControllerState, useTranslate } from '../useController';
import { networkActions } from './networkActions';
import { communicationsList } from './networkLists';
import { NetworkTable } from './NetworkTable';
import './networks.css';

const TABS: readonly { id: NetworkTab; label: string }[] = [
  { id: 'GENERAL', label: 'general' },
  { id: 'COLLABORATIVE', label: 'collaborative' },
];

// The tab a key moves to, or none for a key the tabs do not use.
export function tabForKey(key: string, current: NetworkTab): NetworkTab | null {
  if (key === 'Home') return 'GENERAL';
  if (key === 'End') return 'COLLABORATIVE';
  if (key === 'ArrowLeft' || key === 'ArrowRight') return current === 'GENERAL' ? 'COLLABORATIVE' : 'GENERAL';
  return null;
}

// The organisation's own networks, general and collaborative.
export function CommunicationsPage() {
  const controller = useClientController();
  const t = useTranslate();
  const { tab, networks, selectedId, voices } = useControllerState((state) => ({
    tab: state.networkTab,
    networks: state.networks,
    selectedId: activeNetwork(state)?.id ?? null,
    voices: state.voices,
  }));
  const actions = useMemo(() => networkActions(controller), [controller]);
  const buttons = useRef<Partial<Record<NetworkTab, HTMLButtonElement | null>>>({});
  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    const next = tabForKey(event.key, tab);
    if (!next) return;
    event.preventDefault();
    controller.setView({ networkTab: next });
    buttons.current[next]?.focus();
  };
  return (
    <section className="panel network-list-panel">
      <p className="eyebrow">{t('communications')}</p>
      <h2>{t('networks')}</h2>
      <div className="network-tabs" role="tablist" aria-label={t('networks')}>
        {TABS.map(({ id, label }) => (
          <button
            key={id}
            ref={(element) => {
              buttons.current[id] = element;
            }}
            type="button"
            role="tab"
            id={`voice-network-tab-${id}`}
            aria-selected={tab === id}
            aria-controls="voice-networks-panel"
            tabIndex={tab === id ? 0 : -1}
            className={tab === id ? 'active' : undefined}
            onClick={() => controller.setView({ networkTab: id })}
            onKeyDown={onKeyDown}
          >
            {t(label)}
          </button>
        ))}
      </div>
      <div id="voice-networks-panel" role="tabpanel" aria-labelledby={`voice-network-tab-${tab}`}>
        <NetworkTable
          networks={communicationsList(networks, tab)}
          partners={tab === 'COLLABORATIVE'}
          selectedId={selectedId}
          voices={voices}
          t={t}
          actions={actions}
        />
      </div>
    </section>
  );
}

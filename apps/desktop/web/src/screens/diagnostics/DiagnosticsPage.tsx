import { RefreshCw } from 'lucide-react';
import type { Diagnostics } from '../../bridge/records';
import { activeNetwork } from '../../controller/derived';
import type { Translate } from '../../i18n/table';
import { useController } from '../useController';
import {
  decimal,
  deviceName,
  grouped,
  metric,
  networkRow,
  qualityText,
  total,
  type NetworkDiagnostics,
} from './diagnosticsCells';
import './diagnostics.css';

function Readiness({ ready, device, t }: { ready: boolean; device: string; t: Translate }) {
  return (
    <>
      {ready ? <strong className="ok">{`✓ ${t('ready_status')}`}</strong> : <strong className="muted">{`○ ${t('not_ready')}`}</strong>}
      <small>{device}</small>
    </>
  );
}

function Count({ value, language }: { value: unknown; language: string }) {
  return <dd className={value === 0 ? 'ok' : 'notice'}>{grouped(value, language)}</dd>;
}

// One diagnostics record of the native side, and why the user cannot
// transmit. The controller fetches the record; the page only shows it.
export function DiagnosticsPage() {
  const { controller, state, t } = useController();
  const record = state.diagnostics;
  const refresh = () => void controller.refreshDiagnostics();
  return (
    <section className="panel stack diagnostics-page">
      <div className="row between">
        <div>
          <p className="eyebrow">ZORVEL</p>
          <h2>{t('diagnostics')}</h2>
        </div>
        <button type="button" onClick={refresh}>
          <RefreshCw size={16} /> {t('refresh')}
        </button>
      </div>
      {record ? (
        <DiagnosticsRecord record={record} />
      ) : state.diagnosticsFailed ? (
        <div className="diagnostic-placeholder" role="alert">
          <p>{t('diagnostics_unavailable')}</p>
          <button type="button" onClick={refresh}>
            {t('refresh')}
          </button>
        </div>
      ) : (
        <div className="diagnostic-placeholder" role="status">
          <p>{t('diagnostics_loading')}</p>
        </div>
      )}
    </section>
  );
}

function DiagnosticsRecord({ record }: { record: Diagnostics }) {
  const { controller, state, t } = useController();
  const language = state.preferences.language;
  const entries = (Array.isArray(record.network) ? record.network : []) as NetworkDiagnostics[];
  const audio = record.audio;
  const dsp = record.dsp;
  const selected = activeNetwork(state);
  const overlayBackend = typeof record.overlay_backend === 'string' ? record.overlay_backend : '';
  const onOff = (value: unknown) => t(value === true ? 'enabled' : 'disabled');
  return (
    <>
      {record.network_stats_timed_out === true && <p className="notice">{t('network_statistics_timeout')}</p>}
      {record.network_stats_limited === true && <p className="notice">{t('network_statistics_limited_linux')}</p>}
      {record.platform === 'linux' && (
        <>
          <label className="check diagnostic-statistics-option">
            <input
              type="checkbox"
              checked={state.detailedStats}
              onChange={(event) => controller.setView({ detailedStats: event.target.checked })}
            />
            <span>{t('enable_detailed_network_statistics')}</span>
          </label>
          {state.detailedStats && <p className="notice">{t('network_statistics_enabled_linux')}</p>}
        </>
      )}
      <div className="diagnostic-summary">
        <div>
          <div className={`diagnostic-quality quality-${record.quality}`}>
            <span />
            <span />
            <span />
          </div>
          <small>{t('network_quality')}</small>
          <strong>{qualityText(record.quality, t)}</strong>
        </div>
        <div>
          <small>{t('microphone')}</small>
          <Readiness
            ready={record.microphone === true}
            device={deviceName(record.input_device as string | null, true, state.audioDevices, t)}
            t={t}
          />
        </div>
        <div>
          <small>{t('output')}</small>
          <Readiness
            ready={record.output === true}
            device={deviceName(record.output_device as string | null, false, state.audioDevices, t)}
            t={t}
          />
        </div>
        <div>
          <small>{t('audio_level')}</small>
          <strong>{`${Math.round(Number(record.level) || 0)} / 1000`}</strong>
          <small>{`${audio?.ready_streams ?? 0} / ${audio?.streams ?? 0} ${t('active_audio_streams')}`}</small>
        </div>
      </div>
      <section className="diagnostic-section">
        <h3>{t('network_statistics')}</h3>
        <div className="diagnostic-table-wrap">
          <table className="diagnostic-table">
            <thead>
              <tr>
                <th>{t('network')}</th>
                <th>{t('status')}</th>
                <th>{t('quality')}</th>
                <th>{t('packets_rx_tx')}</th>
                <th>{t('packet_loss')}</th>
                <th>{t('jitter')}</th>
                <th>{t('jitter_buffer')}</th>
                <th>RTT</th>
                <th>{t('bandwidth')}</th>
              </tr>
            </thead>
            <tbody>
              {entries.length === 0 ? (
                <tr>
                  <td colSpan={9} className="muted">
                    {t('no_joined_networks')}
                  </td>
                </tr>
              ) : (
                entries.map((entry, index) => {
                  const row = networkRow(entry, state.networks, language, t);
                  return (
                    <tr key={`${entry.network_id}-${index}`} data-network={entry.network_id}>
                      <td>{row.name}</td>
                      <td>{row.status}</td>
                      <td>
                        {row.quality ? (
                          <span className={`quality-pill quality-${row.quality.suffix}`}>{row.quality.text}</span>
                        ) : (
                          <span className="muted">—</span>
                        )}
                      </td>
                      <td>
                        {row.packets}
                        <small>{row.bytes}</small>
                      </td>
                      <td>
                        {row.loss}
                        <small>{row.lost}</small>
                      </td>
                      <td>{row.jitter}</td>
                      <td>{row.jitterBuffer}</td>
                      <td>{row.rtt}</td>
                      <td>
                        {row.incoming}
                        <small>{row.outgoing}</small>
                      </td>
                    </tr>
                  );
                })
              )}
            </tbody>
          </table>
        </div>
      </section>
      <div className="diagnostic-columns">
        <section>
          <h3>{t('audio_statistics')}</h3>
          <dl className="diagnostic-list">
            <dt>{t('audio_buffer')}</dt>
            <dd>{`${metric(audio?.buffered_ms_min, 1, '', language).trim()}–${metric(audio?.buffered_ms_max, 1, 'ms', language)}`}</dd>
            <dt>{t('audio_underruns')}</dt>
            <Count value={audio?.underruns} language={language} />
            <dt>{t('discarded_rx_samples')}</dt>
            <Count value={audio?.dropped_samples} language={language} />
            <dt>{t('discarded_tx_frames')}</dt>
            <Count value={record.capture_dropped_frames} language={language} />
            <dt>{t('concealed_samples')}</dt>
            <dd>{grouped(total(entries, 'concealed_samples'), language)}</dd>
            <dt>{t('concealment_events')}</dt>
            <dd>{grouped(total(entries, 'concealment_events'), language)}</dd>
          </dl>
        </section>
        <section>
          <h3>{t('audio_processing')}</h3>
          <dl className="diagnostic-list">
            <dt>{t('noise_suppression')}</dt>
            <dd>{onOff(dsp?.noise_suppression)}</dd>
            <dt>{t('agc')}</dt>
            <dd>{onOff(dsp?.automatic_gain)}</dd>
            <dt>{t('deafen')}</dt>
            <dd>{onOff(audio?.deafen)}</dd>
            <dt>{t('gain')}</dt>
            <dd>{typeof dsp?.gain === 'number' ? `× ${decimal(dsp.gain, 2, language)}` : '—'}</dd>
          </dl>
        </section>
      </div>
      <section className="panel transmission-check">
        <h3>{t('transmission_check')}</h3>
        <ul>
          {overlayBackend !== '' && (
            <li>{`${t('overlay')} · ${overlayBackend === 'UNAVAILABLE' ? t('not_ready') : overlayBackend}`}</li>
          )}
          <li>{`${state.controlState === 'CONNECTED' ? '✓' : '○'} ${t('connected')}`}</li>
          <li>{`${selected?.tx ? '✓' : '✗'} ${t('tx_permission')} · ${selected ? selected.name : t('choose_network')}`}</li>
          <li>
            {`${selected && state.voices[selected.id]?.state === 'CONNECTED' ? '✓' : '○'} ${t('voice_connection')}`}
          </li>
        </ul>
        {selected && !selected.tx && <p className="notice">{t('diagnostic_rx_only')}</p>}
        {record.microphone === false && !state.microphoneAccessDenied && (
          <p className="notice">{t('error_audio_device_unavailable')}</p>
        )}
        {record.ptt === false && <p className="notice">{t('no_binding')}</p>}
      </section>
    </>
  );
}

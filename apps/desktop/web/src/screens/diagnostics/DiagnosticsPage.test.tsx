import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { Diagnostics, NetworkRecord } from '../../bridge/records';
import { translator } from '../../i18n/table';
import { fail } from '../../sandbox/recordingBridge';
import { drawPage, settleDom } from '../testing';
import { deviceName, networkRow, qualityText, type NetworkDiagnostics } from './diagnosticsCells';

afterEach(() => cleanup());

const en = translator('en');

const ENTRY: NetworkDiagnostics = {
  network_id: 'a1b2c3d4-0000-4000-8000-000000000001',
  state: 'CONNECTED',
  quality: 2,
  stats_available: true,
  packets_received: 123456,
  packets_sent: 7890,
  packets_lost: 1234,
  bytes_received: 2048,
  bytes_sent: 1536,
  packet_loss_percent: 0.994,
  jitter_ms: 3.25,
  jitter_buffer_ms: 40,
  concealed_samples: 480,
  concealment_events: 2,
  rtt_ms: 21.04,
  available_incoming_kbps: 1500.4,
  available_outgoing_kbps: null,
};

const NAMED: NetworkRecord[] = [
  { id: ENTRY.network_id, organization_id: 'o', operation_id: null, name: 'Alpha', binding_key: 'a', scope: 'GENERAL', joined: true },
];

describe('a diagnostics entry as table cells', { timeout: 20_000 }, () => {
  // The locale is pinned by the page's language: its grouping and its decimal sign.
  it.each([
    {
      case: 'named, with statistics, English grouping',
      entry: ENTRY,
      language: 'en',
      cells: {
        name: 'Alpha',
        status: 'Connected',
        quality: { text: 'Moderate connection quality', suffix: '2' },
        packets: '123,456 / 7,890',
        bytes: '↓ 2.0 KiB · ↑ 1.5 KiB',
        loss: '0.99 %',
        lost: '1,234 Lost packets',
        jitter: '3.3 ms',
        jitterBuffer: '40.0 ms',
        rtt: '21.0 ms',
        incoming: '↓ 1500 kb/s',
        outgoing: '↑ —',
      },
    },
    {
      case: 'unknown network, no statistics, French grouping',
      entry: { ...ENTRY, network_id: 'ffffeeee-1111', stats_available: false, rtt_ms: null, state: 'DISCONNECTED' },
      language: 'fr',
      cells: {
        name: 'ffffeeee',
        status: 'Déconnecté',
        quality: null,
        packets: '123\u202f456 / 7\u202f890',
        bytes: '↓ 2,0 KiB · ↑ 1,5 KiB',
        loss: '—',
        lost: '1\u202f234 Paquets perdus',
        jitter: '—',
        jitterBuffer: '—',
        rtt: '—',
        incoming: '↓ 1500 kb/s',
        outgoing: '↑ —',
      },
    },
    {
      case: 'named, with statistics, French decimals',
      entry: ENTRY,
      language: 'fr',
      cells: {
        name: 'Alpha',
        status: 'Connecté',
        quality: { text: 'Qualité de connexion modérée', suffix: '2' },
        packets: '123\u202f456 / 7\u202f890',
        bytes: '↓ 2,0 KiB · ↑ 1,5 KiB',
        loss: '0,99 %',
        lost: '1\u202f234 Paquets perdus',
        jitter: '3,3 ms',
        jitterBuffer: '40,0 ms',
        rtt: '21,0 ms',
        incoming: '↓ 1500 kb/s',
        outgoing: '↑ —',
      },
    },
  ])('$case', ({ entry, language, cells }) => {
    expect(networkRow(entry, NAMED, language, translator(language))).toEqual(cells);
  });

  it.each([
    [0, 'Low connection quality'],
    [1, 'Low connection quality'],
    [2, 'Moderate connection quality'],
    [3, 'Optimal connection quality'],
    [4, 'Optimal connection quality'],
  ])('reads quality %d as "%s"', (quality, text) => {
    expect(qualityText(quality, en)).toBe(text);
  });

  it('names a device by id and direction, else its id, else the system default', () => {
    const devices = [
      { id: 'd1', name: 'Headset mic', input: true },
      { id: 'd1', name: 'Headset phones', input: false },
    ];
    expect(
      [deviceName('d1', true, devices, en), deviceName('d1', false, devices, en), deviceName('gone', true, devices, en), deviceName(null, true, devices, en)],
    ).toEqual(['Headset mic', 'Headset phones', 'gone', 'System default']);
  });
});

const RECORD: Diagnostics = {
  platform: 'linux',
  quality: 0,
  microphone: false,
  output: true,
  input_device: null,
  output_device: 'tutorial-headset',
  level: 512.6,
  audio: { streams: 3, ready_streams: 2, buffered_ms_min: 20, buffered_ms_max: 45.56, underruns: 1200, dropped_samples: 0, deafen: true },
  capture_dropped_frames: 7,
  dsp: { noise_suppression: true, automatic_gain: false, gain: 1.5, voice_activation_threshold_db: -50, tx_attenuation: false, tx_attenuation_db: -12 },
  network: [
    { ...ENTRY, network_id: 'tutorial-command', concealed_samples: 1000, concealment_events: 3 },
    { ...ENTRY, network_id: 'x', concealed_samples: 500, concealment_events: 4 },
  ],
  network_stats_timed_out: false,
  network_stats_limited: true,
  overlay_backend: 'UNAVAILABLE',
  ptt: false,
};

const text = (selector: string) => [...document.querySelectorAll(selector)].map((e) => e.textContent?.trim());

describe('the diagnostics page', { timeout: 20_000 }, () => {
  it('shows the record: summary, sums, processing and the checklist of the selected network', async () => {
    const { controller } = await drawPage('tutorial', '?tutorial=1&page=diagnostics', (bridge) => bridge.on('diagnostics', RECORD));
    await settleDom();
    expect(document.querySelector('.diagnostic-quality')?.className).toBe('diagnostic-quality quality-0');
    expect(text('.diagnostic-summary > div')).toEqual([
      'Network qualityLow connection quality',
      'Microphone○ Not readySystem default',
      'Output✓ ReadyTutorial headphones',
      `Audio level513 / 10002 / 3 ${en('active_audio_streams')}`,
    ]);
    expect(text('.diagnostic-table tbody td:first-child')).toEqual(['Command', 'x']);
    expect(text('.diagnostic-list dd')).toEqual(['20.0–45.6 ms', '1,200', '0', '7', '1,500', '7', 'Enabled', 'Disabled', 'Enabled', '× 1.50']);
    expect(text('.diagnostic-list dd.notice')).toEqual(['1,200', '7']);
    expect(text('.notice')).toContain(en('network_statistics_limited_linux'));
    // The sandbox selects "Command", which may transmit; nobody connected its voice.
    expect(text('.transmission-check li')).toEqual([
      `${en('overlay')} · ${en('not_ready')}`,
      `✓ ${en('connected')}`,
      `✓ ${en('tx_permission')} · Command`,
      `○ ${en('voice_connection')}`,
    ]);
    expect(text('.transmission-check .notice')).toEqual([en('error_audio_device_unavailable'), en('no_binding')]);
    controller.stop();
  });

  it('without a selected network: ✗, choose a network, ○ and no receive-only notice', async () => {
    const { controller } = await drawPage('tutorial', '?tutorial=1&page=diagnostics', (bridge) => bridge.on('diagnostics', { ...RECORD, overlay_backend: 'X11', ptt: true, microphone: true }));
    await act(async () => {
      await controller.savePreferences({ ...controller.state.preferences, active_network: null });
    });
    expect(text('.transmission-check li')).toEqual([
      `${en('overlay')} · X11`,
      `✓ ${en('connected')}`,
      `✗ ${en('tx_permission')} · ${en('choose_network')}`,
      `○ ${en('voice_connection')}`,
    ]);
    expect(text('.transmission-check .notice')).toEqual([]);
    controller.stop();
  });

  it('shows the placeholder until the first record, an alert after a failure, then keeps the record', async () => {
    const { bridge, controller } = await drawPage('tutorial', '?tutorial=1&page=diagnostics', (bridge) =>
      bridge.on('diagnostics', fail('diagnostics_timeout'), RECORD, fail('boom')),
    );
    expect(screen.getByRole('alert').textContent).toContain(en('diagnostics_unavailable'));
    await act(async () => {
      fireEvent.click(screen.getAllByRole('button', { name: en('refresh') })[1]!);
    });
    await settleDom();
    expect(document.querySelector('.diagnostic-summary')).not.toBeNull();
    await act(async () => {
      await controller.refreshDiagnostics();
    });
    expect(controller.state.diagnosticsFailed).toBe(true);
    expect(document.querySelector('.diagnostic-summary')).not.toBeNull();
    expect(bridge.log((key) => key === 'diagnostics').length).toBeGreaterThanOrEqual(3);
    controller.stop();
  });

  it('after a collection that took too long: the notice, one empty row, zero sums', async () => {
    const { controller } = await drawPage('tutorial', '?tutorial=1&page=diagnostics', (bridge) =>
      bridge.on('diagnostics', { ...RECORD, network: [], network_stats_timed_out: true, platform: 'windows' }),
    );
    await settleDom();
    expect(text('.notice')).toContain(en('network_statistics_timeout'));
    expect(text('.diagnostic-table tbody td')).toEqual([en('no_joined_networks')]);
    expect(text('.diagnostic-list dd').slice(4, 6)).toEqual(['0', '0']);
    expect(document.querySelector('.diagnostic-statistics-option')).toBeNull();
    controller.stop();
  });
});

// The diagnostics record as the page shows it: names, number formats and the
// "—" of a missing figure. Pure, so the formats are tested without a page.
import type { AudioDevice, NetworkRecord } from '../../bridge/records';
import type { Translate } from '../../i18n/table';

export type NetworkDiagnostics = {
  network_id: string;
  state: string;
  quality: number;
  stats_available: boolean;
  packets_received: number;
  packets_sent: number;
  packets_lost: number;
  bytes_received: number;
  bytes_sent: number;
  packet_loss_percent: number;
  jitter_ms: number;
  jitter_buffer_ms: number;
  concealed_samples: number;
  concealment_events: number;
  rtt_ms?: number | null;
  available_incoming_kbps?: number | null;
  available_outgoing_kbps?: number | null;
};

const MISSING = '—';

function finite(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

// Digit grouping follows the page's language.
export function locale(language: string): string {
  return language === 'en' ? 'en-US' : 'fr-FR';
}

// A figure with a fixed number of decimals, written with the language's
// decimal sign (a comma in French).
export function decimal(value: number, decimals: number, language: string): string {
  return new Intl.NumberFormat(locale(language), {
    minimumFractionDigits: decimals,
    maximumFractionDigits: decimals,
    useGrouping: false,
  }).format(value);
}

export function metric(value: unknown, decimals: number, unit: string, language = 'en'): string {
  return finite(value) ? `${decimal(value, decimals, language)} ${unit}` : MISSING;
}

export function grouped(value: unknown, language: string): string {
  return finite(value) ? new Intl.NumberFormat(locale(language), { maximumFractionDigits: 0 }).format(value) : MISSING;
}

export function qualityText(quality: number, t: Translate): string {
  if (!(quality > 1)) return t('quality_low');
  return quality < 3 ? t('quality_moderate') : t('quality_optimal');
}

export function deviceName(id: string | null | undefined, input: boolean, devices: readonly AudioDevice[], t: Translate) {
  if (id === null || id === undefined) return t('system_default');
  return devices.find((device) => device.id === id && device.input === input)?.name ?? id;
}

export type NetworkRow = {
  name: string;
  status: string;
  quality: { text: string; suffix: string } | null;
  packets: string;
  bytes: string;
  loss: string;
  lost: string;
  jitter: string;
  jitterBuffer: string;
  rtt: string;
  incoming: string;
  outgoing: string;
};

function kib(bytes: unknown, language: string): string {
  return finite(bytes) ? decimal(bytes / 1024, 1, language) : MISSING;
}

export function networkRow(
  entry: NetworkDiagnostics,
  networks: readonly NetworkRecord[],
  language: string,
  t: Translate,
): NetworkRow {
  const id = String(entry.network_id ?? '');
  const stats = entry.stats_available === true;
  return {
    name: networks.find((network) => network.id === id)?.name ?? id.slice(0, 8),
    status: typeof entry.state === 'string' ? t(entry.state.toLowerCase()) : MISSING,
    quality:
      entry.state === 'DISCONNECTED'
        ? null
        : { text: qualityText(entry.quality, t), suffix: String(entry.quality) },
    packets: `${grouped(entry.packets_received, language)} / ${grouped(entry.packets_sent, language)}`,
    bytes: `↓ ${kib(entry.bytes_received, language)} KiB · ↑ ${kib(entry.bytes_sent, language)} KiB`,
    loss: stats ? metric(entry.packet_loss_percent, 2, '%', language) : MISSING,
    lost: `${grouped(entry.packets_lost, language)} ${t('lost_packets')}`,
    jitter: stats ? metric(entry.jitter_ms, 1, 'ms', language) : MISSING,
    jitterBuffer: stats ? metric(entry.jitter_buffer_ms, 1, 'ms', language) : MISSING,
    rtt: metric(entry.rtt_ms, 1, 'ms', language),
    incoming: `↓ ${metric(entry.available_incoming_kbps, 0, 'kb/s', language)}`,
    outgoing: `↑ ${metric(entry.available_outgoing_kbps, 0, 'kb/s', language)}`,
  };
}

// Sums over the entries; a missing figure counts as zero.
export function total(entries: readonly NetworkDiagnostics[], field: 'concealed_samples' | 'concealment_events') {
  return entries.reduce((sum, entry) => sum + (finite(entry[field]) ? entry[field] : 0), 0);
}

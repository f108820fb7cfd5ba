import { FileAudio } from 'lucide-react';
import { textKey, type Translate } from '../../i18n/table';
import { formatSize, numberStyle } from './formats';
import type { RadioTransfer } from './records';

export type TransferDialogState = {
  direction: 'upload' | 'download';
  transferId: string | null;
  filename: string;
  peer: string;
  bytes: number;
  total: number;
  phase: string;
};

type Props = { transfers: RadioTransfer[]; busy: boolean; t: Translate; receive: (transfer: RadioTransfer) => void };

export function TransfersPanel({ transfers, busy, t, receive }: Props) {
  const numbers = numberStyle(t);
  return (
    <section className="panel stack">
      <div className="row between">
        <div>
          <p className="eyebrow">{t('radio_transfer_ready')}</p>
          <h2>{t('radio_regisseurs')}</h2>
        </div>
        <span className="badge">{transfers.length}</span>
      </div>
      {transfers.length === 0 && <p className="muted">{t('radio_no_transfers')}</p>}
      {transfers.map((transfer) => (
        <div key={transfer.id} className="row between">
          <div>
            <strong>{transfer.filename}</strong>
            <p className="muted">{`${transfer.sender_name} · ${formatSize(transfer.size_bytes, numbers)}`}</p>
          </div>
          <button type="button" className="primary" disabled={busy || transfer.state !== 'AVAILABLE'} onClick={() => receive(transfer)}>
            {t('radio_receive_transfer')}
          </button>
        </div>
      ))}
    </section>
  );
}

const DETERMINATE = new Set(['transferring', 'complete']);

// What the dialog says of the transfer as a whole: under way, or done.
function eyebrow(dialog: TransferDialogState): string {
  const upload = dialog.direction === 'upload';
  if (dialog.phase === 'complete') return textKey(upload ? 'radio_transfer_sent' : 'radio_transfer_received');
  return textKey(upload ? 'radio_transfer_sending' : 'radio_transfer_receiving');
}

export function TransferDialog({ dialog, t, close }: { dialog: TransferDialogState; t: Translate; close: () => void }) {
  const closable = dialog.phase === 'complete' || dialog.phase === 'error';
  const numbers = numberStyle(t);
  return (
    <div className="update-splash-backdrop">
      <section className="update-splash transfer-splash panel" role="dialog" aria-modal="true" aria-labelledby="radio-transfer-title">
        <FileAudio size={42} />
        <p className="eyebrow">{t(eyebrow(dialog))}</p>
        <h2 id="radio-transfer-title">{dialog.filename}</h2>
        <p className="muted">{dialog.peer}</p>
        {DETERMINATE.has(dialog.phase) ? (
          <progress max={dialog.total > 0 ? dialog.total : undefined} value={dialog.bytes} />
        ) : (
          <progress max={dialog.total > 0 ? dialog.total : undefined} />
        )}
        <p className="transfer-progress-copy">
          {`${t(`radio_transfer_phase_${dialog.phase}`)} · ${formatSize(dialog.bytes, numbers)} / ${formatSize(dialog.total, numbers)}`}
        </p>
        {closable && (
          <button type="button" className={dialog.phase === 'complete' ? 'primary' : undefined} onClick={close}>
            {t('close')}
          </button>
        )}
      </section>
    </div>
  );
}

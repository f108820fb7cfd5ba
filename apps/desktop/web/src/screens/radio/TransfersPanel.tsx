import { FileAudio } from 'lucide-react';
import type { Translate } from '../../i18n/table';
import { formatSize } from './formats';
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
            <p className="muted">{`${transfer.sender_name} · ${formatSize(transfer.size_bytes)}`}</p>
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

export function TransferDialog({ dialog, t, close }: { dialog: TransferDialogState; t: Translate; close: () => void }) {
  const closable = dialog.phase === 'complete' || dialog.phase === 'error';
  return (
    <div className="update-splash-backdrop">
      <section className="update-splash transfer-splash panel" role="dialog" aria-modal="true" aria-labelledby="radio-transfer-title">
        <FileAudio size={42} />
        <p className="eyebrow">{t(dialog.direction === 'upload' ? 'radio_transfer_sending' : 'radio_transfer_receiving')}</p>
        <h2 id="radio-transfer-title">{dialog.filename}</h2>
        <p className="muted">{dialog.peer}</p>
        {DETERMINATE.has(dialog.phase) ? (
          <progress max={dialog.total > 0 ? dialog.total : undefined} value={dialog.bytes} />
        ) : (
          <progress max={dialog.total > 0 ? dialog.total : undefined} />
        )}
        <p className="transfer-progress-copy">
          {`${t(`radio_transfer_phase_${dialog.phase}`)} · ${formatSize(dialog.bytes)} / ${formatSize(dialog.total)}`}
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

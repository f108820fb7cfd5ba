import { useEffect, useRef, useState } from 'react';
import type { NativeBridge } from '../../bridge/nativeBridge';
import { textKey, type Translate } from '../../i18n/table';

type Props = { ready: boolean; t: Translate; bridge: NativeBridge };

const WORKING = new Set(['installing', 'installed', 'verifying']);

const MESSAGES: Record<string, string> = {
  complete: textKey('store_migration_complete'),
  manual: textKey('store_migration_manual'),
  waiting_store: textKey('store_migration_pending'),
  failed: textKey('store_migration_failed'),
  cleanup_failed: textKey('store_migration_cleanup_failed'),
};

function message(phase: string): string {
  if (WORKING.has(phase)) return textKey('store_migration_wait');
  return MESSAGES[phase] ?? textKey('store_migration_offer');
}

const phaseOf = (reply: unknown): string => {
  const phase = (reply as { phase?: unknown } | null)?.phase;
  return typeof phase === 'string' ? phase : 'unsupported';
};

// Guides a self-installed client to the store edition. The native side
// reports "unsupported" where no store edition exists, and nothing shows.
export function StoreMigrationNotice({ ready, t, bridge }: Props) {
  const [phase, setPhase] = useState('unsupported');
  const [open, setOpen] = useState(false);
  const [dismissed, setDismissed] = useState(false);
  const readySent = useRef(false);

  useEffect(() => {
    if (!bridge.nativeAvailable) return;
    let live = true;
    bridge.callNative('store_migration_status').then(
      (reply) => live && setPhase(phaseOf(reply)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [bridge]);

  // The new edition is told once that this page came up; a later return to
  // "verifying" with `ready` sends it again.
  useEffect(() => {
    if (!ready || phase !== 'verifying' || readySent.current) return;
    readySent.current = true;
    const frame = requestAnimationFrame(() => {
      bridge.callNative('store_migration_ready').catch(() => setPhase('failed'));
    });
    return () => {
      cancelAnimationFrame(frame);
      readySent.current = false;
    };
  }, [ready, phase, bridge]);

  const begin = async () => {
    setPhase('installing');
    try {
      const next = phaseOf(await bridge.callNative('store_migration_begin'));
      setPhase(next);
      if (next === 'installed') await bridge.callNative('store_migration_handoff');
    } catch {
      setPhase('failed');
    }
  };

  const openStore = async () => {
    try {
      await bridge.callNative('store_migration_open_store');
      setPhase((current) => (current === 'waiting_store' ? current : 'manual'));
    } catch {
      setPhase('failed');
    }
  };

  if (phase === 'unsupported' || phase === 'store' || dismissed) return null;
  const working = WORKING.has(phase);
  const text = t(message(phase));

  if (!open) {
    return (
      <aside className="store-migration-notice panel" aria-label={t('store_migration_title')}>
        <p role="status">{text}</p>
        <div className="row">
          {phase !== 'complete' && phase !== 'cleanup_failed' && (
            <button type="button" className="primary" onClick={() => setOpen(true)}>
              {t('store_migration_title')}
            </button>
          )}
          <button type="button" onClick={() => setDismissed(true)}>
            {t('close')}
          </button>
        </div>
      </aside>
    );
  }
  return (
    <div className="update-splash-backdrop" role="dialog" aria-modal="true" aria-label={t('store_migration_title')}>
      <section className="update-splash panel">
        <h2>{t('store_migration_title')}</h2>
        <p>{text}</p>
        {working ? (
          <progress aria-label={t('store_migration_wait')} />
        ) : (
          <>
            <p>{t('store_migration_consent')}</p>
            <div className="row">
              <button type="button" className="primary" onClick={() => void begin()}>
                {t(phase === 'manual' ? 'store_migration_continue' : 'store_migration_install')}
              </button>
              {(phase === 'manual' || phase === 'failed' || phase === 'waiting_store') && (
                <button type="button" onClick={() => void openStore()}>
                  {t('store_migration_open')}
                </button>
              )}
              <button type="button" onClick={() => setOpen(false)}>
                {t('later')}
              </button>
            </div>
          </>
        )}
      </section>
    </div>
  );
}

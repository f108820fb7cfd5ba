// The level this client sends, from "radio-tx-level"; it falls back to
// silence when the events stop, so a stalled broadcast does not look live.
import { useEffect, useRef, useState } from 'react';
import type { NativeBridge } from '../../bridge/nativeBridge';
import { clamp, FLOOR_DB } from './formats';
import { useNativeEvent } from './nativeEvent';

export const TX_LEVEL_HOLD_MS = 350;

export type TxLevel = { rms: number; peak: number };
export const SILENT: TxLevel = { rms: FLOOR_DB, peak: FLOOR_DB };

export function useTxLevel(bridge: Pick<NativeBridge, 'listenNative'>): TxLevel {
  const [level, setLevel] = useState<TxLevel>(SILENT);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  useNativeEvent(bridge, 'radio-tx-level', (payload) => {
    setLevel({ rms: clamp(payload.rms_dbfs, FLOOR_DB, 0, FLOOR_DB), peak: clamp(payload.peak_dbfs, FLOOR_DB, 0, FLOOR_DB) });
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setLevel(SILENT), TX_LEVEL_HOLD_MS);
  });
  return level;
}

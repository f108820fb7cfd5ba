// A native event followed for the life of a component. The handler always
// sees the latest render's values, and nothing reaches it after unmounting,
// even before the listener is gone.
import { useEffect, useRef } from 'react';
import type { NativeBridge } from '../../bridge/nativeBridge';

export type Payload = Record<string, unknown>;

export function useNativeEvent(bridge: Pick<NativeBridge, 'listenNative'>, event: string, handler: (payload: Payload) => void): void {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let live = true;
    const unlisten = bridge.listenNative(event, ({ payload }) => {
      if (live) latest.current((payload ?? {}) as Payload);
    });
    return () => {
      live = false;
      void unlisten.then((stop) => stop(), () => {});
    };
  }, [bridge, event]);
}

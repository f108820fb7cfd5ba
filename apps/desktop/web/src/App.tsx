import type { ClientController } from './controller/ClientController';
import { Frame } from './screens/frame/Frame';
import { ControllerContext } from './screens/useController';

// The page's root: the one controller and the screens drawn from it.
export function App({ controller }: { controller: ClientController }) {
  return (
    <ControllerContext.Provider value={controller}>
      <Frame />
    </ControllerContext.Provider>
  );
}

import { canManageRadio } from '../../controller/derived';
import { ShellPage } from '../ShellPage';
import { useController } from '../useController';
import { ScreenBoundary } from '../common/ScreenBoundary';
import { PageHeader } from './PageHeader';

// Header, errors and notices, then the page the controller names; the radio
// page keeps its header and stays empty for those who may not run it.
export function PageArea() {
  const { state } = useController();
  const hidden = state.page === 'radio' && !canManageRadio(state);
  return (
    <div className="page-content">
      <PageHeader />
      {!hidden && (
        <ScreenBoundary resetKeys={[state.page, state.settingsTab, state.networks, state.events, state.diagnostics]}>
          <ShellPage />
        </ScreenBoundary>
      )}
    </div>
  );
}

import { canManageRadio } from '../../controller/derived';
import { ShellPage } from '../ShellPage';
import { useControllerState } from '../useController';
import { ScreenBoundary } from '../common/ScreenBoundary';
import { PageHeader } from './PageHeader';

// Header, errors and notices, then the page the controller names; the radio
// page keeps its header and stays empty for those who may not run it.
export function PageArea() {
  const { page, settingsTab, networks, events, diagnostics, hidden } = useControllerState((state) => ({
    page: state.page,
    settingsTab: state.settingsTab,
    networks: state.networks,
    events: state.events,
    diagnostics: state.diagnostics,
    hidden: state.page === 'radio' && !canManageRadio(state),
  }));
  return (
    <div className="page-content">
      <PageHeader />
      {!hidden && (
        <ScreenBoundary resetKeys={[page, settingsTab, networks, events, diagnostics]}>
          <ShellPage />
        </ScreenBoundary>
      )}
    </div>
  );
}

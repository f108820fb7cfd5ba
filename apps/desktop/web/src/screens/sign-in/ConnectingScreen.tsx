import { BrandBlock } from '../common/BrandBlock';
import { ErrorArea } from '../common/ErrorArea';
import { useController } from '../useController';
import './signIn.css';

// While a stored sign-in's session loads, or waits for the service to answer
// again: not the sign-in screen, which would say the user is signed out.
export function ConnectingScreen() {
  const { t } = useController();
  return (
    <main className="session-connecting">
      <BrandBlock t={t} />
      <p role="status">{t('session_connecting')}</p>
      <ErrorArea />
    </main>
  );
}

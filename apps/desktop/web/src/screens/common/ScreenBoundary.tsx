import { Component, type ErrorInfo, type ReactNode } from 'react';
import { useController } from '../useController';

type Props = { children: ReactNode; resetKeys: readonly unknown[] };
type State = { error: Error | null; keys: readonly unknown[] };

function changed(a: readonly unknown[], b: readonly unknown[]): boolean {
  return a.length !== b.length || a.some((value, index) => !Object.is(value, b[index]));
}

// One region of the window that cannot draw what it was given (a malformed
// backend record, say) shows why instead, and the rest of the window stays.
// It tries again when what it draws from changes.
export class ScreenBoundary extends Component<Props, State> {
  state: State = { error: null, keys: this.props.resetKeys };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    if (!changed(props.resetKeys, state.keys)) return null;
    return { error: null, keys: props.resetKeys };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('a region of the window failed to draw', error, info.componentStack);
  }

  render(): ReactNode {
    return this.state.error ? <BoundaryNotice error={this.state.error} /> : this.props.children;
  }
}

function BoundaryNotice({ error }: { error: Error }) {
  const { t } = useController();
  return (
    <div className="error stack screen-failure" role="alert">
      <strong>{t('screen_failed')}</strong>
      <small>{error.message}</small>
    </div>
  );
}

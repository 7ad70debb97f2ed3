// Confines a rendering error to one area of the window; the rest keeps working.
import { Component, type ErrorInfo, type ReactNode } from 'react';

interface Props {
  area: string;
  children: ReactNode;
}

interface State {
  error: Error | null;
}

export class AreaBoundary extends Component<Props, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(`[${this.props.area}]`, error, info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="area-error" role="alert">
        <div className="area-error__card glass">
          <h2 className="area-error__title">{`Something went wrong in ${this.props.area}.`}</h2>
          <p className="area-error__text">The rest of Quindle is still working. Try again, or start a new scan.</p>
          <pre className="area-error__message">{error.message}</pre>
          <button type="button" className="button button--primary" onClick={() => this.setState({ error: null })}>
            Try again
          </button>
        </div>
      </div>
    );
  }
}

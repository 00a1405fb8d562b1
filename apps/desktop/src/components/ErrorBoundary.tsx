import { Component, Fragment, type ErrorInfo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { defaultMaxAutoRetries, retryDelayMs, waitingTexts, type WaitingTexts } from "./retryLadder";

export interface ErrorBoundaryProps {
  scope?: string;
  maxAutoRetries?: number;
  children?: ReactNode;
}

interface ErrorBoundaryState {
  error: unknown;
  retryKey: number;
  attempt: number;
}

/** Catches render failures of its children and mounts them afresh after a growing delay, without end. */
export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  state: ErrorBoundaryState = { error: null, retryKey: 0, attempt: 0 };
  private retryTimer: ReturnType<typeof setTimeout> | null = null;

  static getDerivedStateFromError(error: unknown): Partial<ErrorBoundaryState> {
    return { error: error ?? new Error("unknown render error") };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(
      `[ErrorBoundary:${this.props.scope ?? "root"}] caught render error`,
      error,
      info.componentStack,
    );
    if (this.retryTimer !== null) return;
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      this.setState((s) => ({ error: null, retryKey: s.retryKey + 1, attempt: s.attempt + 1 }));
    }, retryDelayMs(this.state.attempt));
  }

  componentWillUnmount(): void {
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  render(): ReactNode {
    if (this.state.error !== null) {
      const texts = waitingTexts(this.state.attempt, this.props.maxAutoRetries ?? defaultMaxAutoRetries);
      return <WaitingView texts={texts} />;
    }
    return <Fragment key={this.state.retryKey}>{this.props.children}</Fragment>;
  }
}

function WaitingView({ texts }: { texts: WaitingTexts }) {
  const { t } = useTranslation("app");
  return (
    <div
      role="status"
      aria-live="polite"
      className="flex min-h-screen w-full items-center justify-center bg-surface-3"
    >
      <div className="flex flex-col items-center gap-4 px-6 text-center">
        <div className="relative h-16 w-16">
          <div className="absolute inset-0 rounded-full border-4 border-accent/15" />
          <div className="absolute inset-0 animate-spin rounded-full border-4 border-transparent border-t-accent" />
        </div>
        <h2 className="font-display text-lg font-semibold text-fg">{t(texts.title)}</h2>
        <p className="max-w-sm text-sm text-fg-muted">{t(texts.body)}</p>
      </div>
    </div>
  );
}

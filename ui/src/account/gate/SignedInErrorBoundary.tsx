import { Component, type ErrorInfo, type ReactNode } from "react";
import { AuthCard } from "./AuthCard";

interface Props {
  onSignOut: () => void;
  children: ReactNode;
}

/** A render failure of the signed-in window offers reload and sign-out instead of a blank window. */
export class SignedInErrorBoundary extends Component<Props, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown, _info: ErrorInfo) {
    const message = error instanceof Error && error.message ? error.message : "unknown error";
    console.error("Signed-in view failed to render", message);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <AuthCard
        screen="failed"
        title="Something went wrong"
        message={<p className="auth-card__message">You're signed in, but Sorvane could not open its window.</p>}
      >
        <button type="button" className="kit-button is-primary" onClick={() => window.location.reload()}>
          Reload Sorvane
        </button>
        <button type="button" className="kit-button is-secondary" onClick={this.props.onSignOut}>
          Sign out
        </button>
      </AuthCard>
    );
  }
}

import type { ReactNode } from "react";
import { Wordmark } from "../../kit";
import { startWindowDrag } from "../../platform/windowDrag";

export interface AuthCardProps {
  title: string;
  message?: ReactNode;
  children?: ReactNode;
  /** Marks which screen of the gate this is (for the window's own styles and tests). */
  screen: string;
}

/** The centred card of the sign-in screens: wordmark, title, message, controls. */
export function AuthCard({ title, message, children, screen }: AuthCardProps) {
  return (
    <div className="auth-card-screen" data-gate-screen={screen} onMouseDown={(e) => startWindowDrag(e)}>
      <div className="auth-card">
        <Wordmark height={30} />
        <h1 className="auth-card__title">{title}</h1>
        {message}
        {children && <div className="auth-card__controls">{children}</div>}
      </div>
    </div>
  );
}

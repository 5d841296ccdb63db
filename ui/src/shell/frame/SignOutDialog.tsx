// Asks before signing out of the main window.
import { ConfirmDialog } from "../../kit";

export function SignOutDialog({ email, onCancel, onSignOut }: { email: string; onCancel: () => void; onSignOut: () => void }) {
  return (
    <ConfirmDialog
      title="Sign out of Sorvane?"
      body={`You're signed in as ${email}. You can sign back in at any time.`}
      onCancel={onCancel}
      actions={[{ label: "Sign out", tone: "danger", onClick: onSignOut }]}
    />
  );
}

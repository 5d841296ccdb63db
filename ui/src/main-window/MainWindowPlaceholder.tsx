import { useEffect, useState } from "react";
import { call, type CallResult } from "../bridge";

/** Stands in for the main window until it is built; shows the version the core reports. */
export function MainWindowPlaceholder() {
  const [version, setVersion] = useState<CallResult<string> | null>(null);

  useEffect(() => {
    let mounted = true;
    void call<string>("plugin:app|version").then((result) => {
      if (mounted) setVersion(result);
    });
    return () => {
      mounted = false;
    };
  }, []);

  return (
    <main data-window-view="main" data-testid="main-window" className="view">
      <h1>Sorvane</h1>
      {version === null ? (
        <p className="muted" data-testid="app-version" data-state="loading">
          …
        </p>
      ) : version.status === "ok" ? (
        <p className="muted">
          Version <span data-testid="app-version" data-state="ready">{version.data}</span>
        </p>
      ) : (
        <p className="error" data-testid="app-version" data-state="error">
          {version.error}
        </p>
      )}
    </main>
  );
}

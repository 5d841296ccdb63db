import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { followCoreReloads, installPageScripts } from "./bridge/pageScripts";
import { applyPlatformAttribute } from "./platform/platformInfo";
import { WindowRouter } from "./shell/WindowRouter";
// The UI font ships with the pages, so they look the same whatever fonts the machine has.
import "@fontsource-variable/inter";
import "./styles.css";
import "./appearance/appearance.css";
import "./kit/kit.css";
import "./shell/shell.css";

// The opener's link handling and the dialog extension's alert and confirm, before anything renders.
installPageScripts();
followCoreReloads();

// Before the first render, so platform-only style rules apply from the first frame.
applyPlatformAttribute();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <WindowRouter />
  </StrictMode>,
);

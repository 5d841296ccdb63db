import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { applyPlatformAttribute } from "./platform/platformInfo";
import { WindowRouter } from "./shell/WindowRouter";
import "./styles.css";
import "./shell/appearance/appearance.css";
import "./kit/kit.css";
import "./shell/shell.css";

// Before the first render, so platform-only style rules apply from the first frame.
applyPlatformAttribute();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <WindowRouter />
  </StrictMode>,
);

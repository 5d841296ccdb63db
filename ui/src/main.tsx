import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { WindowRouter } from "./shell/WindowRouter";
import "./styles.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <WindowRouter />
  </StrictMode>,
);

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { MotionRoot } from "./lib/motion";
import { RootScreen } from "./screens/root-screen";
import "./index.css";

// The window is an app, not a browser: no page menu outside the text fields.
document.addEventListener("contextmenu", (e) => {
  const target = e.target as HTMLElement | null;
  if (!target?.closest("input, textarea")) e.preventDefault();
});

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <MotionRoot>
      <RootScreen />
    </MotionRoot>
  </StrictMode>,
);

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { MotionRoot } from "./lib/motion";
import { readStart, RootScreen } from "./screens/root-screen";
import "./index.css";

// The window is an app, not a browser: no page menu outside the text fields.
document.addEventListener("contextmenu", (e) => {
  const target = e.target as HTMLElement | null;
  if (!target?.closest("input, textarea")) e.preventDefault();
});

// The document shows the loading screen until the first state is in, which is mostly
// before this code has run; the page then draws the screen that the state asks for.
const root = createRoot(document.getElementById("root")!);
void readStart().then((start) =>
  root.render(
    <StrictMode>
      <MotionRoot>
        <RootScreen start={start} />
      </MotionRoot>
    </StrictMode>,
  ),
);

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

// Placeholder entry; the application shell replaces it.
function App() {
  return <main>Quindle</main>;
}

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}

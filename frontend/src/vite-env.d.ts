/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_QUINDLE_SITE?: string;
  readonly VITE_QUINDLE_SUPPORT?: string;
}

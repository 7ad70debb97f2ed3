/// <reference types="vite/client" />


// Drawings in art/ rendered by the build (art/raster.ts).
declare module '*.svg?webp' {
  const url: string;
  export default url;
}
declare module '*.svg?png' {
  const url: string;
  export default url;
}

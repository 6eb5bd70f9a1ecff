/// <reference types="vite/client" />
declare module '*.vue' {
  import type { DefineComponent } from 'vue';
  const component: DefineComponent<object, object, unknown>;
  export default component;
}
interface ImportMetaEnv {
  // Host of the announcement service; empty turns the ticker off.
  readonly VITE_ANNOUNCEMENT_HOST?: string;
}

// Windows service: the two changes the page may make to its own window.
import { transport } from "../transport";

export const setBackgroundColor = (color: string) => transport.plugin<null>("window", "set_background_color", { color });
export const startDragging = () => transport.plugin<null>("window", "start_dragging");

// Process-control service: restarting the program after a self-update.
import { transport } from "../transport";

export const relaunch = () => transport.plugin<null>("process", "restart");

// Notifications service: ask once, then post.
import { transport } from "../transport";

export const isPermissionGranted = () => transport.plugin<boolean>("notification", "is_permission_granted");
export const requestPermission = () => transport.plugin<"granted" | "denied" | "default">("notification", "request_permission");
export const notify = (title: string, body?: string) => transport.plugin<null>("notification", "notify", { title, body });
